INSERT INTO t VALUES (':x', "q""", ?3, a::text) -- :z
/* :w */
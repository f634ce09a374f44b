"""Content index of a package tree, in the form the neb launcher reads.

Every file gets a FILE element with its bare name, its size and the text
"urn:md5:" followed by the Base64 form of the first 15 bytes of its MD5
digest; the files of each directory below the root sit in one DIR element
(never nested) whose PATH is the directory's relative path. The two package
documents themselves and a signature beside them are left out.
"""

import base64
import hashlib
import os

SKIP = ("index.osd", "index.xml", "index.sig")


def file_id(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return "urn:md5:" + base64.b64encode(h.digest()[:15]).decode()


def file_line(path, name):
    return '<FILE PATH="%s" SIZE="%d" ID="%s"/>\n' % (name, os.path.getsize(path), file_id(path))


def index_text(root):
    out = ["<!-- Tarnwick DRP Index -->\n", "<INDEX>\n"]
    dir_open = [False]

    def walk(rel):
        here = os.path.join(root, rel) if rel else root
        dirs = []
        for name in sorted(os.listdir(here)):
            full = os.path.join(here, name)
            if os.path.isdir(full):
                dirs.append(name)
            elif not (rel == "" and name in SKIP):
                out.append(file_line(full, name))
        for d in dirs:
            sub = rel + "/" + d if rel else d
            if dir_open[0]:
                out.append("</DIR>\n")
            out.append('<DIR PATH="%s">\n' % sub)
            dir_open[0] = True
            walk(sub)

    walk("")
    if dir_open[0]:
        out.append("</DIR>\n")
    out.append("</INDEX>\n")
    return "".join(out)


if __name__ == "__main__":
    import sys
    sys.stdout.write(index_text(sys.argv[1]))

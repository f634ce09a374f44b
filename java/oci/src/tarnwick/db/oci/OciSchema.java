// The parameter list of a stored procedure, collected column by column.
package tarnwick.db.oci;

import java.util.ArrayList;
import java.util.List;

public class OciSchema {
    private final List<OciColumn> columns = new ArrayList<>();

    public OciSchema addColumn(OciColumn col) {
        columns.add(col);
        return this;
    }

    public List<OciColumn> columns() {
        return columns;
    }
}

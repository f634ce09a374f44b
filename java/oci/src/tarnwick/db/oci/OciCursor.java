// A statement on a connection: its native record (statement handle, LONG
// column chains, SQL text) is addressed through cursordata32.
package tarnwick.db.oci;

public class OciCursor {
    public static final int ASCII_STREAM = 1;
    public static final int UNICODE_STREAM = 2;
    public static final int BINARY_STREAM = 3;
    public static final int CHARACTER_STREAM = 4;

    public int cursordata32;
    public long cursordata64;
    public int cdaerrorcode;
    public int rowsprocessed;
    public int parsererroffset;
    public int sqlfunccode;
    public int ocifunccode;
    public int oserrcode;
    public int warnflags;
    /** Size of one piece when a LONG or LONG RAW column is fetched. */
    public int selPieceLength = 4096;

    protected final OciConnection connection;
    protected final int rows;
    protected final int minBindSize;
    protected final boolean keepOpen;
    protected final String sql;

    /** Streams handed to piecewise-insert binds, by bind position. */
    private final java.util.Map<Integer, java.io.InputStream> streams = new java.util.HashMap<>();

    public OciCursor(OciConnection connection, int rows, int minBindSize, boolean keepOpen,
                     String sql) {
        this.connection = connection;
        this.rows = rows;
        this.minBindSize = minBindSize;
        this.keepOpen = keepOpen;
        this.sql = sql;
    }

    /** Registers the stream that feeds the streamed bind at position pos. */
    public void setStream(int pos, java.io.InputStream in) {
        streams.put(pos, in);
    }

    /**
     * Called back while a statement with a streamed bind executes: fills buf
     * with the next bytes of the stream bound at position pos and returns
     * their number; below 1 means the stream is exhausted.
     */
    public int getNextStreamBuffer(byte[] buf, int pos, int pieceLength, int streamType)
            throws java.io.IOException {
        java.io.InputStream in = streams.get(pos);
        if (in == null) return 0;
        int want = Math.min(pieceLength, buf.length);
        int got = 0;
        while (got < want) {
            int n = in.read(buf, got, want - got);
            if (n < 0) break;
            got += n;
        }
        return got;
    }

    public boolean hasBlobColumn() {
        return false;
    }

    public native void initialize(int unused);
    public native boolean open(OciConnection conn);
    public native boolean parse(byte[] sql, int unused);
    public native boolean describe(OciColumn col);
    public native boolean bindSelectItem(OciColumn col, int rows);
    public native boolean bindVariableByPosition(OciColumn col);
    public native boolean bindCursorByPosition(OciCursor nested, int position);
    public native boolean exec();
    public native boolean execAndFetch(int rows);
    public native boolean fetch();
    public native boolean arrayFetch(int rows);
    public native boolean cancel();
    public native boolean close();
    public native int oopt(int unused);
    public native boolean isBlobColumn(OciColumn col);
    public native boolean isOCI8ILOBColumn(OciColumn col);
    public native void native_finalize();

    public native int getDateValue(OciColumn col, int row, byte[] result);
    public native int getReturnCode(OciColumn col, int row);
    public native int getByteValue(OciColumn col, int row, byte[] result);
    public native int getStringValue(OciColumn col, int row, byte[] result);
    public native int getIntegerValue(OciColumn col, int row);
    public native double getDoubleValue(OciColumn col, int row);
    public native int getIndicator(OciColumn col, int row);
    public native int getLongDataLength(OciColumn col);
    public native int getLongByteValue(OciColumn col, int offset, byte[] result);
    public native int getLongStringValue(OciColumn col, int offset, byte[] result);
}

// One select-list item, bind variable or LOB column: its native record
// (describe data, value buffers, LOB locator) is addressed through coldata32.
package tarnwick.db.oci;

public class OciColumn {
    public int coldata32;
    public long coldata64;
    /** Stream kind of a streamed bind, one of OciCursor's *_STREAM values. */
    public int input_stream_type;

    protected final int rows;
    protected final String label;

    public OciColumn(int rows, String label) {
        this.rows = rows;
        this.label = label;
    }

    public native void initialize(int rows, int minBindSize);
    public native void allocLobLocator(OciConnection conn, int type);
    public native void deallocLobLocator();
    public native int name(byte[] result);
    public native int position();
    public native int precision();
    public native int scale();
    public native int length();
    public native int internalType();
    public native int externalType();
    public native int actualExternalType();
    public native boolean nullAllowed();
    public native boolean hasDefault();
    public native int level();
    public native int overloading();
    public native int radix();
    public native int iomode();
    public native void setName(byte[] name);
    public native void setPosition(int value);
    public native void setDbType(int value);
    public native void setLength(int value);
    public native void setNullOK(int value);
    public native void setPrecision(int value);
    public native void setScale(int value);
    public native void setValueWithInt(int value, boolean isNull);
    public native void setValueWithFloat(float value, boolean isNull);
    public native void setValueWithDouble(double value, boolean isNull);
    public native void setValueWithString(byte[] value, boolean isNull);
    public native void setValueWithBytes(byte[] value, boolean isNull, boolean raw);
    public native void setValueWithStream(int length, int pieceLength, int streamKind,
                                          boolean isNull);
    public native void setValueWithDate(int century, int year, int month, int day, int hour,
                                        int minute, int second, boolean isNull);
    public native void setValueWithLob(OciLob lob, int type, boolean isNull);
    public native void setValueWithBlob(OciLob lob, boolean isNull);
    public native void setValueWithClob(OciLob lob, boolean isNull);
    public native void native_finalize();
}

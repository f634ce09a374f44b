// One CLOB or BLOB value: its native record holds a LOB locator and is
// addressed through lobdata32.
package tarnwick.db.oci;

public class OciLob {
    public int lobdata32;
    public long lobdata64;
    public int loberrcode;

    public native void initialize();
    public native boolean allocLob(OciConnection conn);
    public native boolean assignLobFromColumn(OciConnection conn, OciColumn col);
    public native long getLobLength(OciConnection conn);
    public native int getLobCharSetId(OciConnection conn);
    public native int getLobCharSetForm(OciConnection conn);
    public native long getLobBuf(OciConnection conn, byte[] buf, long offset, long amount,
                                 long bufLength, int charsetId, int charsetForm);
    public native long writeLobBuf(OciConnection conn, byte[] buf, long offset, long amount,
                                   long byteLength, int piece, int charsetId, int charsetForm);
    public native String getLobUCS2Buf(OciConnection conn, long offset, long amount,
                                       int charsetId, int charsetForm);
    public native long getLobUCS2CharBuf(OciConnection conn, char[] buf, long offset, long amount,
                                         int charsetId, int charsetForm);
    public native long writeLobUCS2CharBuf(OciConnection conn, char[] buf, long offset,
                                           long amount, int piece, int charsetId,
                                           int charsetForm);
    public native void native_finalize();
}

/* The interface between a web server and an ISAPI extension: the version
 * record, the extension control block with the server's callbacks, the
 * support-function requests and the results of HttpExtensionProc. The
 * stand-in server tw-isapi-host implements the server side. */
#ifndef TW_HTTPEXT_H
#define TW_HTTPEXT_H

#include <stdint.h>

#if !defined(_WIN32)
#include <errno.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#include <windows.h>
#define TW_ISAPI_EXPORT __declspec(dllexport)
#else
typedef uint32_t DWORD;
typedef int BOOL;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef char* LPSTR;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
#define WINAPI
#define TRUE 1
#define FALSE 0
#define TW_ISAPI_EXPORT __attribute__((visibility("default")))
/* The server's callbacks report why they failed through the thread's last
 * error, as on Windows; here that is errno. */
static inline DWORD GetLastError(void) { return (DWORD)errno; }
static inline void SetLastError(DWORD code) { errno = (int)code; }
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_INDEX 1413
#endif

typedef LPVOID HCONN;

#define HSE_VERSION_MAJOR 4
#define HSE_VERSION_MINOR 0
#define HSE_MAX_EXT_DLL_NAME_LEN 256

#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_GET_CERT_INFO_EX 1015

/* GetServerVariable fails with ERROR_INSUFFICIENT_BUFFER when the buffer
 * is too small (the size needed is stored through lpdwSize) and with
 * ERROR_INVALID_INDEX for a variable the server does not know. */

typedef struct _HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

/* The client certificate, when the server has one. */
typedef struct _TW_CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  void* pCertInfo;
  void* hCertStore;
} TW_CERT_CONTEXT;

typedef struct _CERT_CONTEXT_EX {
  TW_CERT_CONTEXT CertContext;
  DWORD cbAllocated;
  DWORD dwCertificateFlags; /* bit 0: a certificate is present */
} CERT_CONTEXT_EX;

typedef struct _EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  char lpszLogData[80];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes; /* the body's length */
  DWORD cbAvailable;  /* body bytes already received, in lpbData */
  LPBYTE lpbData;
  LPSTR lpszContentType;
  BOOL(WINAPI* GetServerVariable)
  (HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  BOOL(WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* ServerSupportFunction)
  (HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize, LPDWORD lpdwDataType);
} EXTENSION_CONTROL_BLOCK;

typedef BOOL(WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD(WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL(WINAPI* PFN_TERMINATEEXTENSION)(DWORD dwFlags);

#ifdef __cplusplus
}
#endif

#endif /* TW_HTTPEXT_H */

// Resource names and control ids shared by neb.rc and the dialog code. Plain
// macros, because the resource compiler reads this file too.
#ifndef NEB_WIN_UI_RESOURCE_IDS_H
#define NEB_WIN_UI_RESOURCE_IDS_H

// The icon group; LoadIcon finds it by this name in any letter case.
#define NEB_ICON_NAME "NEBIco"

// The proxy dialog and its controls.
#define IDD_PROXY 1
#define IDC_PROXY_HOST 100
#define IDC_PROXY_USE 101
#define IDC_PROXY_PORT 102
#define IDC_PROXY_NONE 103

// The install-directory dialog and its controls.
#define IDD_INSTALL_DIR 2
#define IDC_INSTALL_DIR 200
#define IDC_INSTALL_OK 201

#endif  // NEB_WIN_UI_RESOURCE_IDS_H

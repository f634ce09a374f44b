// Message output of the launcher's window builds, which have no console.
#ifndef NEB_WIN_UI_DEBUGMESSAGE_H
#define NEB_WIN_UI_DEBUGMESSAGE_H

// Shows text in a message box titled "Debug Message" with an OK button and
// returns when the user has closed it.
void sysShowDebugMessage(const char* text);

#endif  // NEB_WIN_UI_DEBUGMESSAGE_H

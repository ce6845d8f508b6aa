// The Windows side of the stubs: the entry point, the target-directory
// dialog (template 102), the progress dialog (template 103) and the platform
// services that act on whichever dialog is current.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win32/system_libraries.h"
#include "shell/extract_driver.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "shell/startup.h"
#include "sfx_stub_text.h"

enum {
    TargetDialogId = 102,
    ProgressDialogId = 103,
    IdTargetEdit = 1001,
    IdExtract = 1002,
    IdCancelButton = 1003,
    IdBrowse = 1004,
    IdProgressBar = 1005,
    IdEntryPath = 1006,
    ProgressRange = 1000
};

typedef void(WINAPI* InitCommonControlsFn)(void);

static inline __attribute__((always_inline)) HWND Dialog(void) { return (HWND)Sfx().DialogWindow; }

// The progress dialog needs the "msctls_progress32" window class.  It is
// registered by the common-controls library, which the stub does not
// import: it is loaded from the system directory (system_libraries.h) and
// its initialisation called.  Without it the progress dialog cannot be created; the run goes on
// without a visible dialog.
static void RegisterProgressClass(void) {
    static const char name[] = "\\comctl32.dll";
    HMODULE library = LoadSystemLibrary(name, sizeof name);
    if (!library) return;
    InitCommonControlsFn init = ExportOf<InitCommonControlsFn>(library, "InitCommonControls");
    if (init) init();
}

// Offers a message taken from the queue to the current dialog (Tab, Enter,
// Esc); one the dialog does not take goes to its window procedure.
static void DispatchToDialog(MSG* msg) {
    UserFunctions& user = Users();
    if (!user.IsDialogMessageA(Dialog(), msg)) {
        user.TranslateMessage(msg);
        user.DispatchMessageA(msg);
    }
}

// Gives a dialog being created its caption, SFX_CAPTION, and moves it,
// keeping its size, so that its centre is the centre of the rectangle over,
// in signed division that truncates toward zero.
static void PlaceDialog(HWND window, const RECT* over) {
    UserFunctions& user = Users();
    user.SetWindowTextA(window, SFX_CAPTION);
    RECT own = {0, 0, 0, 0};
    user.GetWindowRect(window, &own);
    LONG w = own.right - own.left;
    LONG h = own.bottom - own.top;
    user.MoveWindow(window, (over->left + over->right - w) / 2, (over->top + over->bottom - h) / 2, w, h, FALSE);
}

static void ShowTargetDir(HWND dialog) {
    Users().SendDlgItemMessageA(dialog, IdTargetEdit, WM_SETTEXT, 0, (LPARAM)Sfx().TargetDir);
}

// Browse: the shell's folder picker.  On OK the chosen folder (plus the
// suggested name) replaces the text of the edit box; on Cancel, or when the
// shell library or its picker is not available, nothing changes.
static void BrowseTargetDir(HWND dialog) {
    const ShellFunctions* shell = LoadShell();
    if (!shell) return;
    BROWSEINFOA info;
    info.hwndOwner = dialog;
    info.pidlRoot = 0;
    info.pszDisplayName = Sfx().TargetDir;
    info.lpszTitle = "Target Directory:";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = 0;
    info.lParam = 0;
    info.iImage = 0;
    LPITEMIDLIST list = shell->SHBrowseForFolderA(&info);
    if (!list) return;
    shell->SHGetPathFromIDListA(list, Sfx().TargetDir);
    IMalloc* shellAlloc;
    if (shell->SHGetMalloc(&shellAlloc) == S_OK) {
        shellAlloc->Free(list);
        shellAlloc->Release();
    }
    SuggestTargetDir();
    ShowTargetDir(dialog);
}

// Dialog procedure of template 102.  TRUE for the messages it handles.
// Both dialogs take their caption and place on WM_INITDIALOG, before they
// are shown (res/stub.rc).
// Extract and Cancel end RunTargetDialog's loop by posting WM_QUIT; Cancel
// (also Esc) marks the run as failed first.
static INT_PTR CALLBACK TargetDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    UserFunctions& user = Users();
    if (message == WM_INITDIALOG) {
        user.SendDlgItemMessageA(dialog, IdTargetEdit, EM_LIMITTEXT, TargetTextLimit, 0);
        InitTargetDir();
        ShowTargetDir(dialog);
        RECT screen = {0, 0, user.GetSystemMetrics(SM_CXSCREEN), user.GetSystemMetrics(SM_CYSCREEN)};
        PlaceDialog(dialog, &screen);
        return TRUE;
    }
    if (message != WM_COMMAND || HIWORD(wParam) != 0) return FALSE;
    switch (LOWORD(wParam)) {
    case IdExtract:
        user.PostQuitMessage(0);
        return TRUE;
    case IdCancelButton:
    case IDCANCEL:
        Sfx().Failed = 1;
        user.PostQuitMessage(0);
        return TRUE;
    case IdBrowse:
        BrowseTargetDir(dialog);
        return TRUE;
    }
    return FALSE;
}

// Runs the target-directory dialog until Cancel (Failed set) or until
// Extract with a text that resolves to a directory (TargetDir set).  A text
// that does not resolve has been answered with "Incorrect path."; the dialog
// stays open with the text unchanged.
static void RunTargetDialog(void) {
    for (;;) {
        MSG msg;
        while (Users().GetMessageA(&msg, 0, 0, 0)) DispatchToDialog(&msg);
        if (Sfx().Failed) return;
        char text[MaxPath];
        text[0] = 0;
        Users().SendDlgItemMessageA(Dialog(), IdTargetEdit, WM_GETTEXT, MaxPath, (LPARAM)text);
        if (AcceptTargetDir(text)) return;
    }
}

// Dialog procedure of template 103.  It is created while DialogWindow still
// names the target-directory dialog, and takes that dialog's place.
static INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        Users().SendDlgItemMessageA(dialog, IdProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, ProgressRange));
        RECT first = {0, 0, 0, 0};
        Users().GetWindowRect(Dialog(), &first);
        PlaceDialog(dialog, &first);
        return TRUE;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == 0 &&
        (LOWORD(wParam) == IdCancelButton || LOWORD(wParam) == IDCANCEL)) {
        ConfirmCancel();
        return TRUE;
    }
    return FALSE;
}

// ---- platform services on the current dialog ----

int PlatMessageBox(const char* text, const char* caption, uint32_t style) {
    return Users().MessageBoxA(Dialog(), text, caption, style);
}

void PlatOpenProgressDialog(void) {
    UserFunctions& user = Users();
    HWND progress = user.CreateDialogParamA((HINSTANCE)Sfx().Instance, MAKEINTRESOURCEA(ProgressDialogId), 0,
                                       ProgressDlgProc, 0);
    user.DestroyWindow(Dialog());
    Sfx().DialogWindow = progress;
}

void PlatShowEntryPath(const char* path) {
    Users().SendDlgItemMessageA(Dialog(), IdEntryPath, WM_SETTEXT, 0, (LPARAM)path);
}

void PlatSetProgressPos(int32_t position) {
    Users().SendDlgItemMessageA(Dialog(), IdProgressBar, PBM_SETPOS, (WPARAM)position, 0);
}

// Takes every message waiting in the queue; returns when the queue is empty.
void PlatDispatchPending(void) {
    MSG msg;
    while (Users().PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE)) {
        Users().GetMessageA(&msg, 0, 0, 0);
        DispatchToDialog(&msg);
    }
}

// Without the shell library the program cannot be started; as with a failed
// start, nothing is reported.
void PlatRunProgram(const char* path, const char* workDir) {
    const ShellFunctions* shell = LoadShell();
    if (shell) shell->ShellExecuteA(Dialog(), "open", path, "", workDir, SW_SHOWNORMAL);
}

// ---- entry point ----

// The stub's one archive format, named by the build (LhaFormat, RarFormat);
// Format() is that record (shell/sfx_format.h).
#ifndef SFX_STUB_FORMAT
#error "SFX_STUB_FORMAT names the stub's format record"
#endif

// The process starts here; there is no C runtime start-up before it.  The
// format's own start-up comes first (rarsfx completes its copy of the RAR
// marker).  Shows the target-directory dialog, extracts, offers the setup
// program, and ends the process with the failure flag as exit code.  Does
// not return.
extern "C" __attribute__((noreturn)) void WINAPI SfxMain(void) {
    if (Format()->StartUp) Format()->StartUp();
    RestrictDllSearch();
    // Without USER32 there are no dialogs and no way to say so.
    if (!LoadUserFunctions()) ExitProcess(1);
    RegisterProgressClass();
    Sfx().Instance = GetModuleHandleA(0);
    Sfx().Failed = 0;
    Sfx().SetupPath = 0;
    Sfx().DialogWindow =
        Users().CreateDialogParamA((HINSTANCE)Sfx().Instance, MAKEINTRESOURCEA(TargetDialogId), 0, TargetDlgProc, 0);
    // Without its first dialog the program could never be answered: the
    // message loop would wait for ever.  End as after a cancel.
    if (!Sfx().DialogWindow) ExitProcess(1);
    RunTargetDialog();
    if (!Sfx().Failed) ExtractAll();
    OfferSetup();
    Users().DestroyWindow(Dialog());
    ExitProcess((UINT)Sfx().Failed);
}

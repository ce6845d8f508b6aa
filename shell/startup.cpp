// Start-up steps shared by the stubs and the host program.
#include "shell/startup.h"

#include "shell/sfx_state.h"

// The last component of the path p[0, end), one trailing backslash left
// out: p[*start, returned end).
static int32_t LastComponent(const char* p, int32_t end, int32_t* start) {
    if (end > 0 && p[end - 1] == '\\') end--;
    int32_t s = end;
    while (s > 0 && p[s - 1] != '\\') s--;
    *start = s;
    return end;
}

void SuggestTargetDir(void) {
    char module[MaxPath];
    uint32_t e = PlatGetModuleFileName(module, MaxPath);
    if (e >= MaxPath) e = MaxPath - 1;
    module[e] = 0;

    // The directory's last component: TargetDir[s, t).
    char* dir = SfxRecord.TargetDir;
    int32_t s;
    int32_t t = LastComponent(dir, StrLen(dir), &s);

    // The program file's base name: module[b, dot).
    int32_t b;
    int32_t end = LastComponent(module, (int32_t)e, &b);
    int32_t dot = end;
    for (int32_t i = end - 1; i >= b; i--) {
        if (module[i] == '.') {
            dot = i;
            break;
        }
    }
    int32_t baseLen = dot - b;

    if (t - s == baseLen) {
        int32_t i = 0;
        while (i < baseLen && dir[s + i] == module[b + i]) i++;
        if (i == baseLen) return;
    }
    // A suggestion that would not fit the edit box is left out: the user
    // then sees the plain directory.  Shown in full, a longer one would be
    // read back without its last character, and Extract would go to a
    // directory nobody typed.
    if (t + 1 + baseLen > TargetTextLimit) return;
    dir[t] = '\\';
    CopyBytes(dir + t + 1, module + b, baseLen);
    dir[t + 1 + baseLen] = 0;
}

void InitTargetDir(void) {
    uint32_t n = PlatGetCurrentDirectory(MaxPath, Sfx().TargetDir);
    if (n >= MaxPath) n = 0;
    Sfx().TargetDir[n] = 0;
    SuggestTargetDir();
}

int AcceptTargetDir(const char* text) {
    uint32_t n = PlatGetFullPathName(text, MaxPath, Sfx().TargetDir);
    if (n == 0 || n >= MaxPath || Sfx().TargetDir[0] == 0) {
        ShowError("Incorrect path.");
        return 0;
    }
    int32_t len = StrLen(Sfx().TargetDir);
    if (Sfx().TargetDir[len - 1] != '\\') {
        Sfx().TargetDir[len++] = '\\';
        Sfx().TargetDir[len] = 0;
    }
    Sfx().TargetDirLen = len;
    return 1;
}

void OfferSetup(void) {
    if (!Sfx().SetupPath) return;
    if (!Sfx().Failed &&
        PlatMessageBox("Do you want to execute setup now?", "Execute", MbYesNo | MbIconQuestion) == IdYes) {
        // The working directory is the setup file's directory; a drive root
        // keeps its backslash.
        int32_t n = StrLen(Sfx().SetupPath) - 9;
        char* dir = (char*)Alloc(n + 1);
        if (dir) {
            CopyBytes(dir, Sfx().SetupPath, n);
            if (n > 1 && dir[n - 1] == '\\' && dir[n - 2] != ':') n--;
            dir[n] = 0;
            PlatRunProgram(Sfx().SetupPath, dir);
            Free(dir);
        }
    }
    Free(Sfx().SetupPath);
    Sfx().SetupPath = 0;
}

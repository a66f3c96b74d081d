/*  Preloaded (LD_PRELOAD) into a process to make the last steps of writing "settings.json" fail
    the way a real system can, or to watch them. VELLUMTONE_SETTINGS_SHIM chooses:

      replace-fails (or unset)  a rename onto settings.json fails as if across file systems
                                (EXDEV), and a write into it fails as on a full disk (ENOSPC);
                                every other file is left to the real calls, so the hidden
                                temporary file it is written through is written normally
      chmod-fails               every change of a file's mode fails (EPERM), as on a file system
                                that keeps none; nothing else fails
      watch                     nothing fails; every mode change of, and every write into, the
                                hidden temporary sibling of settings.json is logged, with the
                                file's mode at that moment, into VELLUMTONE_SETTINGS_SHIM_LOG
                                ("fchmod <mode before> <mode asked for>", "write <mode>", octal)
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char protectedName[] = "settings.json";
static const char temporaryPrefix[] = ".settings_temp";

static int shimIs (const char* mode)
{
    const char* chosen = getenv ("VELLUMTONE_SETTINGS_SHIM");
    return strcmp (chosen != NULL && *chosen != '\0' ? chosen : "replace-fails", mode) == 0;
}

static const char* baseName (const char* path)
{
    const char* slash = strrchr (path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int namesTheSettingsFile (const char* path)
{
    return path != NULL && strcmp (baseName (path), protectedName) == 0;
}

static int namesTheTemporaryFile (const char* path)
{
    return path != NULL && strncmp (baseName (path), temporaryPrefix, sizeof (temporaryPrefix) - 1) == 0;
}

/* The path a descriptor is open on, into `path`; 0 when it cannot be told. */
static int pathOfDescriptor (int descriptor, char* path, size_t size)
{
    char link[64];
    snprintf (link, sizeof (link), "/proc/self/fd/%d", descriptor);

    const ssize_t length = readlink (link, path, size - 1);

    if (length <= 0)
        return 0;

    path[length] = '\0';
    return 1;
}

static int isOpenOnTheSettingsFile (int descriptor)
{
    char path[4096];
    return shimIs ("replace-fails") && pathOfDescriptor (descriptor, path, sizeof (path)) && namesTheSettingsFile (path);
}

static int isWatched (int descriptor)
{
    char path[4096];
    return shimIs ("watch") && pathOfDescriptor (descriptor, path, sizeof (path)) && namesTheTemporaryFile (path);
}

/* Appends one line to the watch log: the event, the descriptor's mode now, and an extra mode. */
static void logEvent (const char* event, int descriptor, int extraMode)
{
    const char* logPath = getenv ("VELLUMTONE_SETTINGS_SHIM_LOG");
    struct stat info;

    if (logPath == NULL || fstat (descriptor, &info) != 0)
        return;

    FILE* log = fopen (logPath, "a");

    if (log == NULL)
        return;

    if (extraMode >= 0)
        fprintf (log, "%s %04o %04o\n", event, (unsigned) (info.st_mode & 07777), (unsigned) extraMode);
    else
        fprintf (log, "%s %04o\n", event, (unsigned) (info.st_mode & 07777));

    fclose (log);
}

static void* next (const char* name)
{
    return dlsym (RTLD_NEXT, name);
}

//==============================================================================
int rename (const char* from, const char* to)
{
    if (shimIs ("replace-fails") && namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (const char*, const char*)) next ("rename")) (from, to);
}

int renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    if (shimIs ("replace-fails") && namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (int, const char*, int, const char*)) next ("renameat")) (fromFolder, from, toFolder, to);
}

int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (shimIs ("replace-fails") && namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (int, const char*, int, const char*, unsigned int)) next ("renameat2")) (fromFolder, from, toFolder, to, flags);
}

//==============================================================================
ssize_t write (int descriptor, const void* data, size_t numBytes)
{
    if (isWatched (descriptor))
        logEvent ("write", descriptor, -1);

    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const void*, size_t)) next ("write")) (descriptor, data, numBytes);
}

ssize_t pwrite (int descriptor, const void* data, size_t numBytes, off_t offset)
{
    if (isWatched (descriptor))
        logEvent ("write", descriptor, -1);

    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const void*, size_t, off_t)) next ("pwrite")) (descriptor, data, numBytes, offset);
}

ssize_t writev (int descriptor, const struct iovec* buffers, int numBuffers)
{
    if (isWatched (descriptor))
        logEvent ("write", descriptor, -1);

    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const struct iovec*, int)) next ("writev")) (descriptor, buffers, numBuffers);
}

//==============================================================================
int fchmod (int descriptor, mode_t mode)
{
    if (shimIs ("chmod-fails"))
    {
        errno = EPERM;
        return -1;
    }

    if (isWatched (descriptor))
        logEvent ("fchmod", descriptor, (int) mode);

    return ((int (*) (int, mode_t)) next ("fchmod")) (descriptor, mode);
}

int chmod (const char* path, mode_t mode)
{
    if (shimIs ("chmod-fails"))
    {
        errno = EPERM;
        return -1;
    }

    return ((int (*) (const char*, mode_t)) next ("chmod")) (path, mode);
}

int fchmodat (int folder, const char* path, mode_t mode, int flags)
{
    if (shimIs ("chmod-fails"))
    {
        errno = EPERM;
        return -1;
    }

    return ((int (*) (int, const char*, mode_t, int)) next ("fchmodat")) (folder, path, mode, flags);
}

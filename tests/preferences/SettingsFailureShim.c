/*  Preloaded (LD_PRELOAD) into a process to make the last steps of writing "settings.json" fail
    the way a real system can: a rename onto it fails as if across file systems (EXDEV), and a
    write into it fails as on a full disk (ENOSPC). Every other file is left to the real calls,
    so the hidden temporary file it is written through is written normally.
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char protectedName[] = "settings.json";

static int namesTheSettingsFile (const char* path)
{
    if (path == NULL)
        return 0;

    const char* slash = strrchr (path, '/');
    return strcmp (slash != NULL ? slash + 1 : path, protectedName) == 0;
}

static int isOpenOnTheSettingsFile (int descriptor)
{
    char link[64];
    char path[4096];
    snprintf (link, sizeof (link), "/proc/self/fd/%d", descriptor);

    const ssize_t length = readlink (link, path, sizeof (path) - 1);

    if (length <= 0)
        return 0;

    path[length] = '\0';
    return namesTheSettingsFile (path);
}

static void* next (const char* name)
{
    return dlsym (RTLD_NEXT, name);
}

//==============================================================================
int rename (const char* from, const char* to)
{
    if (namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (const char*, const char*)) next ("rename")) (from, to);
}

int renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    if (namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (int, const char*, int, const char*)) next ("renameat")) (fromFolder, from, toFolder, to);
}

int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (namesTheSettingsFile (to))
    {
        errno = EXDEV;
        return -1;
    }

    return ((int (*) (int, const char*, int, const char*, unsigned int)) next ("renameat2")) (fromFolder, from, toFolder, to, flags);
}

//==============================================================================
ssize_t write (int descriptor, const void* data, size_t numBytes)
{
    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const void*, size_t)) next ("write")) (descriptor, data, numBytes);
}

ssize_t pwrite (int descriptor, const void* data, size_t numBytes, off_t offset)
{
    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const void*, size_t, off_t)) next ("pwrite")) (descriptor, data, numBytes, offset);
}

ssize_t writev (int descriptor, const struct iovec* buffers, int numBuffers)
{
    if (isOpenOnTheSettingsFile (descriptor))
    {
        errno = ENOSPC;
        return -1;
    }

    return ((ssize_t (*) (int, const struct iovec*, int)) next ("writev")) (descriptor, buffers, numBuffers);
}

// Linked into every program of a ThreadSanitizer build. Qt starts child processes with
// clone(CLONE_VM | CLONE_VFORK), which the ThreadSanitizer of clang 14 cannot follow: its
// runtime aborts in the parent ("CHECK failed ... thr->slot"). Such a clone runs here as a fork,
// which the runtime does follow; the child runs the same function, and its caller learns of a
// failed exec through its own pipe, as with a fork. Every other clone goes on unchanged.
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    if (!(flags & CLONE_VM) || !(flags & CLONE_VFORK))
        return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);

    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    if (pid < 0)
        return -1;
    if (flags & CLONE_PIDFD) {
        const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
        if (pidfd < 0) {
            const int error = errno;
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            errno = error;
            return -1;
        }
        *(int *)parentTid = pidfd;
    }
    return pid;
}

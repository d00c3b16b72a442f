// libquorvel-fork-guard.so: preloaded after umockdev's preload library into
// the programs that run under the virtual cartridge.
//
// umockdev's preload serialises its path translation with a mutex of its own,
// `trap_path_lock`. A process that forks while another of its threads holds
// that mutex (a browser does that all the time) leaves the child with a mutex
// that nobody will ever unlock: the child's first open() between fork and
// exec then hangs for good. This library takes the mutex before every fork()
// and lets go of it in parent and child afterwards, so that the child always
// starts with it free.
#include <dlfcn.h>
#include <pthread.h>

namespace {

pthread_mutex_t* pathLock = nullptr;

void TakeBeforeFork() { pthread_mutex_lock(pathLock); }
void ReleaseAfterFork() { pthread_mutex_unlock(pathLock); }

// Runs when the library is loaded, before the program's main.
__attribute__((constructor)) void InstallForkGuard() {
  pathLock = static_cast<pthread_mutex_t*>(dlsym(RTLD_DEFAULT, "trap_path_lock"));
  // Without umockdev's preload there is nothing to guard.
  if (pathLock != nullptr) pthread_atfork(TakeBeforeFork, ReleaseAfterFork, ReleaseAfterFork);
}

}  // namespace

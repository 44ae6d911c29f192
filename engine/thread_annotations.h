// Clang's thread-safety annotations, so that which lock guards which state
// is checked at every build with -Wthread-safety rather than told in a
// comment. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define SALVIK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SALVIK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) SALVIK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY SALVIK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) SALVIK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) SALVIK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) \
  SALVIK_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SALVIK_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) SALVIK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SALVIK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SALVIK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  SALVIK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) SALVIK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) SALVIK_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) SALVIK_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS \
  SALVIK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

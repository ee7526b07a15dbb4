// Lock annotations that clang's -Wthread-safety checks: which lock guards a
// field, which functions need a lock held, which take or release one. Under
// other compilers they expand to nothing.
#ifndef VT_FOUNDATION_THREAD_ANNOTATIONS_H_
#define VT_FOUNDATION_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// The argument is pasted in as a clang attribute, so GUARDED_BY(m) becomes
// __attribute__((guarded_by(m))).
#define VT_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument is dropped here, so a misspelt lock name in an annotation shows up only when clang
// builds the code.
#define VT_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
// The #ifndef around each macro keeps a definition that another header made earlier.
#define CAPABILITY(x) VT_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY VT_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) VT_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
// Guards the object pointed to; the pointer itself stays unguarded unless GUARDED_BY is added.
#define PT_GUARDED_BY(x) VT_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) VT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) VT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) VT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) VT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) VT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) VT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
// The first argument is the return value that means success, as in TRY_ACQUIRE(true, m).
#define TRY_ACQUIRE(...) VT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) VT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
// After a call to such a function the analysis takes the lock as held.
#define ASSERT_CAPABILITY(x) VT_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) VT_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
// Turns the check off inside one function's body.
#define NO_THREAD_SAFETY_ANALYSIS VT_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#endif  // VT_FOUNDATION_THREAD_ANNOTATIONS_H_

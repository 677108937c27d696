/*
 * attached_threads.cpp --
 *
 *	Threads that the JVM did not make. Each of them attaches to the JVM,
 *	writes to a redirected standard output and leaves its wrapper open
 *	through the Java fixture AttachedThreads, detaches, attaches again,
 *	does the same and ends. Afterwards every
 *	wrapper must have been closed as its attachment ended, and TclThreads
 *	must still receive work (AttachedThreads.check). The first of them also
 *	makes an isolated sandbox, whose worker must outlive the thread.
 *
 *	Usage: attached_threads CLASSPATH NATIVE_LIBRARY WORKER_PROGRAM
 */

#include <jni.h>
#include <pthread.h>

#include <cstdio>
#include <string>

namespace {

const int THREADS = 100;

JavaVM *vm = nullptr;
jclass fixture = nullptr;	/* global reference */
jmethodID leave = nullptr;

/*
 * AttachAndLeave --
 *
 *	Attaches the calling thread under the given name, has it leave a
 *	wrapper open and detaches it. Returns whether all of that worked.
 */

bool
AttachAndLeave(const char *name)
{
    JNIEnv *env = nullptr;
    JavaVMAttachArgs args = {JNI_VERSION_1_8, const_cast<char *>(name), nullptr};
    if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), &args)
	    != JNI_OK) {
	std::fprintf(stderr, "%s: cannot attach\n", name);
	return false;
    }
    env->CallStaticVoidMethod(fixture, leave);
    bool ok = !env->ExceptionCheck();
    if (!ok) {
	env->ExceptionDescribe();
    }
    return vm->DetachCurrentThread() == JNI_OK && ok;
}

void *
Run(void *)
{
    bool ok = AttachAndLeave("attached") && AttachAndLeave("attached again");
    return ok ? nullptr : &vm;
}

} // namespace

int
main(int argc, char **argv)
{
    if (argc != 4) {
	std::fprintf(stderr, "usage: attached_threads CLASSPATH NATIVE_LIBRARY WORKER_PROGRAM\n");
	return 2;
    }
    std::string classPath = std::string("-Djava.class.path=") + argv[1];
    std::string library = std::string("-Dkorval.tcl.nativeLibrary=") + argv[2];
    std::string worker = std::string("-Dkorval.tcl.workerProgram=") + argv[3];
    JavaVMOption options[4];
    options[0].optionString = const_cast<char *>("-Xcheck:jni");
    options[1].optionString = const_cast<char *>(classPath.c_str());
    options[2].optionString = const_cast<char *>(library.c_str());
    options[3].optionString = const_cast<char *>(worker.c_str());
    JavaVMInitArgs init = {JNI_VERSION_1_8, 4, options, JNI_FALSE};
    JNIEnv *env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &init) != JNI_OK) {
	std::fprintf(stderr, "cannot create a JVM\n");
	return 2;
    }

    jclass cls = env->FindClass("com/korval/tcl/interpreter/AttachedThreads");
    jmethodID check = nullptr;
    if (cls != nullptr) {
	fixture = static_cast<jclass>(env->NewGlobalRef(cls));
	env->DeleteLocalRef(cls);
	leave = env->GetStaticMethodID(fixture, "leaveWrapperOpen", "()V");
	check = env->GetStaticMethodID(fixture, "check", "()Ljava/lang/String;");
    }
    if (leave == nullptr || check == nullptr) {
	env->ExceptionDescribe();
	return 2;
    }

    for (int i = 0; i < THREADS; i++) {
	pthread_t thread;
	void *failed = nullptr;
	if (pthread_create(&thread, nullptr, Run, nullptr) != 0
		|| pthread_join(thread, &failed) != 0 || failed != nullptr) {
	    std::fprintf(stderr, "attached thread %d failed\n", i);
	    return 1;
	}
    }

    jstring problem = static_cast<jstring>(
	    env->CallStaticObjectMethod(fixture, check));
    if (env->ExceptionCheck()) {
	env->ExceptionDescribe();
	return 1;
    }
    if (problem != nullptr) {
	const char *text = env->GetStringUTFChars(problem, nullptr);
	std::fprintf(stderr, "%s\n", text != nullptr ? text : "(no memory)");
	return 1;
    }
    std::printf("%d threads attached twice each, leaving wrappers open: all closed,"
	    " TclThreads work, the isolated sandbox's worker lives\n", THREADS);
    env->DeleteGlobalRef(fixture);
    vm->DestroyJavaVM();
    return 0;
}

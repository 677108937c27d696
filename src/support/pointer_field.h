/*
 * pointer_field.h --
 *
 *	Native addresses kept in a long field of a Java object: the
 *	interpreter record in NativeTclWrapper.interpreterPointer, the parser's
 *	interpreter in NativeTclParser.interpPointer. 0 stands for none.
 */

#ifndef BRIDGE_SUPPORT_POINTER_FIELD_H
#define BRIDGE_SUPPORT_POINTER_FIELD_H

#include <jni.h>

#include <cstdint>

namespace bridge {

/*
 * Returns the address that the object's long field holds, as a T *, or null
 * when the field holds 0. Reads the field only.
 */
template <typename T>
T *
GetPointerField(JNIEnv *env, jobject object, jfieldID field)
{
    return reinterpret_cast<T *>(
	    static_cast<std::intptr_t>(env->GetLongField(object, field)));
}

/*
 * Stores the address (0 for null) into the object's long field.
 */
inline void
SetPointerField(JNIEnv *env, jobject object, jfieldID field,
	const void *pointer)
{
    env->SetLongField(object, field,
	    static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer)));
}

} // namespace bridge

#endif /* BRIDGE_SUPPORT_POINTER_FIELD_H */

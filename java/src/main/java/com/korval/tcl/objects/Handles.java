package com.korval.tcl.objects;

import com.korval.tcl.interpreter.TclException;
import java.util.HashMap;
import java.util.Map;

/**
 * The objects a script holds, by handle.
 *
 * <p>A handle is a word {@code java:N}; the same object seen the same way always has the same
 * handle, so that scripts compare objects by comparing handles. A handle keeps its object alive
 * until the script deletes it (or the variable it was bound to goes), and the table goes with the
 * interpreter, and there are at most a set number of them. Exported objects have the names the
 * application gave them, are never deleted and are not counted.
 * {@value #NULL} stands for Java's {@code null} and is no entry.
 */
final class Handles {
    static final String PREFIX = "java:";
    static final String NULL = "java:null";

    /** An object as a script holds it: seen as {@code view} after a cast, else as its class. */
    record Ref(Object object, Class<?> view, boolean exported) {
        Class<?> type() {
            return view != null ? view : object.getClass();
        }
    }

    /** The identity of an object and its view, for finding its handle again. */
    private record Key(Object object, Class<?> view) {
        @Override
        public boolean equals(Object o) {
            return o instanceof Key k && k.object == object && k.view == view;
        }

        @Override
        public int hashCode() {
            return System.identityHashCode(object) * 31 + (view == null ? 0 : view.hashCode());
        }
    }

    private final Map<String, Ref> byHandle = new HashMap<>();
    private final Map<Key, String> byObject = new HashMap<>();
    private long next = 1;
    private final int max;
    private int exported;

    /** A table holding at most {@code max} handles besides the exported objects. */
    Handles(int max) {
        this.max = max;
    }

    void export(String name, Object object) {
        if (byHandle.put(name, new Ref(object, null, true)) == null) {
            exported++;
        }
        byObject.putIfAbsent(new Key(object, null), name);
    }

    /** The handle of an object (null gives {@value #NULL}), made when it has none. */
    String handle(Object object) {
        return handle(object, null);
    }

    /** The handle of an object seen as {@code view} ({@code null}: as its own class). */
    String handle(Object object, Class<?> view) {
        if (object == null) {
            return NULL;
        }
        Key key = new Key(object, view == object.getClass() ? null : view);
        String handle = byObject.get(key);
        if (handle == null) {
            if (byHandle.size() - exported >= max) {
                throw new TclException("too many Java objects held: " + max + " is the limit of this interpreter"
                        + " (java delete lets go of objects)", "JAVA LIMIT HANDLES");
            }
            handle = PREFIX + next++;
            byObject.put(key, handle);
            byHandle.put(handle, new Ref(object, key.view, false));
        }
        return handle;
    }

    /** Whether a word is {@value #NULL} or a live handle. */
    boolean isHandle(String word) {
        return word.equals(NULL) || byHandle.containsKey(word);
    }

    /** The entry of a live handle, or {@code null} for any other word ({@value #NULL} too). */
    Ref lookup(String word) {
        return byHandle.get(word);
    }

    /**
     * Deletes a handle.
     *
     * @return false when the word is no handle that can be deleted
     */
    boolean delete(String handle) {
        Ref ref = byHandle.get(handle);
        if (ref == null || ref.exported()) {
            return false;
        }
        byHandle.remove(handle);
        byObject.remove(new Key(ref.object(), ref.view()));
        return true;
    }

    /** The mark of the next handle: {@link #releaseSince} of it lets go of those made after. */
    long mark() {
        return next;
    }

    /**
     * Lets go of every handle made at or after {@code mark} (1: all of them); exported objects
     * stay.
     *
     * @return how many were let go of
     */
    int releaseSince(long mark) {
        int released = 0;
        for (var it = byHandle.entrySet().iterator(); it.hasNext();) {
            var e = it.next();
            Ref ref = e.getValue();
            if (!ref.exported() && Long.parseLong(e.getKey().substring(PREFIX.length())) >= mark) {
                it.remove();
                byObject.remove(new Key(ref.object(), ref.view()));
                released++;
            }
        }
        return released;
    }

    /** Number of exported objects. */
    int exportedCount() {
        return exported;
    }

    /** Number of live handles, exported objects included. */
    int size() {
        return byHandle.size();
    }
}

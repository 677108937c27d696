package com.korval.tcl.script;

import java.util.Collection;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import javax.script.Bindings;

/**
 * Bindings that several threads may use at once, null values included: every access holds the
 * map's lock, and {@link #copy()} takes a consistent copy for the engine's thread. (A
 * {@code SimpleBindings} over a concurrent map would refuse null values, which {@code jrunscript}
 * and other callers put.)
 */
final class EngineBindings implements Bindings {
    private final Map<String, Object> map = Collections.synchronizedMap(new LinkedHashMap<>());

    /** A copy of the bindings as they are at one moment. */
    Map<String, Object> copy() {
        synchronized (map) {
            return new LinkedHashMap<>(map);
        }
    }

    private static String checkKey(Object key) {
        Objects.requireNonNull(key, "key must not be null");
        if (!(key instanceof String)) {
            throw new ClassCastException("key should be a String");
        }
        if (((String) key).isEmpty()) {
            throw new IllegalArgumentException("key can not be empty");
        }
        return (String) key;
    }

    @Override
    public Object put(String name, Object value) {
        return map.put(checkKey(name), value);
    }

    @Override
    public void putAll(Map<? extends String, ? extends Object> toMerge) {
        Objects.requireNonNull(toMerge, "toMerge must not be null");
        toMerge.keySet().forEach(EngineBindings::checkKey);
        map.putAll(toMerge);
    }

    @Override
    public boolean containsKey(Object key) {
        return map.containsKey(checkKey(key));
    }

    @Override
    public Object get(Object key) {
        return map.get(checkKey(key));
    }

    @Override
    public Object remove(Object key) {
        return map.remove(checkKey(key));
    }

    @Override
    public int size() {
        return map.size();
    }

    @Override
    public boolean isEmpty() {
        return map.isEmpty();
    }

    @Override
    public boolean containsValue(Object value) {
        return map.containsValue(value);
    }

    @Override
    public void clear() {
        map.clear();
    }

    /** A view as {@link Collections#synchronizedMap} gives it: iterate it holding this object. */
    @Override
    public Set<String> keySet() {
        return map.keySet();
    }

    /** A view; see {@link #keySet()}. */
    @Override
    public Collection<Object> values() {
        return map.values();
    }

    /** A view; see {@link #keySet()}. */
    @Override
    public Set<Map.Entry<String, Object>> entrySet() {
        return map.entrySet();
    }

    @Override
    public boolean equals(Object o) {
        return o == this || map.equals(o);
    }

    @Override
    public int hashCode() {
        return map.hashCode();
    }

    @Override
    public String toString() {
        return map.toString();
    }
}

package com.korval.tcl.interpreter;

import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;

/**
 * The Java commands of one interpreter, indexed by the procId, the number by which the native
 * library knows a Java command: given to {@code registerProc1}, passed back to {@code runProc}.
 *
 * <p>A procId is a slot number in its low bits and the slot's generation above them. A slot is
 * freed when its command is unregistered or replaced and may then be given to another command
 * with the next generation, so a Tcl command that still carries an old procId (one renamed by a
 * script, for example) finds nothing instead of somebody else's command. Lookup is two array
 * reads and a comparison.
 *
 * <p>A registration also ends when Tcl deletes its command (a script's {@code rename j {}}, the
 * deletion of its namespace, a command of the same name that replaces it): the native library
 * then reports the procId, and {@link #forget(int)} lets go of the Java command.
 */
final class CommandTable {
    private static final int SLOT_BITS = 20;
    private static final int SLOT_MASK = (1 << SLOT_BITS) - 1;
    private static final int GENERATION_MASK = (1 << (31 - SLOT_BITS)) - 1;

    private TclCommand[] commands = new TclCommand[16];
    /** The name each registration in force was made under. */
    private String[] names = new String[16];
    /** The procId each slot holds now; its generation survives while the slot is free. */
    private int[] procIds = new int[16];
    private int[] freeSlots = new int[16];
    private int freeCount;
    private int used;
    /** Registered names and their procIds, as the names were given to register. */
    private final Map<String, Integer> byName = new HashMap<>();

    /** The command of a procId, or {@code null} when that registration has ended. */
    TclCommand lookup(int procId) {
        int slot = procId & SLOT_MASK;
        TclCommand[] c = commands;
        if (slot >= c.length || procIds[slot] != procId) {
            return null;
        }
        return c[slot];
    }

    /**
     * Gives a command a new procId under a name, ending the name's earlier registration.
     *
     * @return the new procId
     */
    int add(String name, TclCommand command) {
        remove(name);
        int slot;
        if (freeCount > 0) {
            slot = freeSlots[--freeCount];
        } else {
            if (used == SLOT_MASK + 1) {
                throw new IllegalStateException("too many Java commands in one interpreter");
            }
            slot = used++;
            if (slot == commands.length) {
                commands = Arrays.copyOf(commands, slot * 2);
                names = Arrays.copyOf(names, slot * 2);
                procIds = Arrays.copyOf(procIds, slot * 2);
            }
        }
        int generation = ((procIds[slot] >>> SLOT_BITS) + 1) & GENERATION_MASK;
        int procId = (generation << SLOT_BITS) | slot;
        procIds[slot] = procId;
        commands[slot] = command;
        names[slot] = name;
        byName.put(name, procId);
        return procId;
    }

    /** Ends the registration made under a name, if there is one. */
    void remove(String name) {
        Integer procId = byName.remove(name);
        if (procId != null) {
            free(procId & SLOT_MASK);
        }
    }

    /**
     * Ends the registration of a procId whose Tcl command was deleted; nothing when it has
     * ended already (its name was registered again or unregistered).
     */
    void forget(int procId) {
        int slot = procId & SLOT_MASK;
        if (slot < commands.length && procIds[slot] == procId && commands[slot] != null) {
            byName.remove(names[slot], procId);
            free(slot);
        }
    }

    private void free(int slot) {
        commands[slot] = null;
        names[slot] = null;
        if (freeCount == freeSlots.length) {
            freeSlots = Arrays.copyOf(freeSlots, freeCount * 2);
        }
        freeSlots[freeCount++] = slot;
    }

    /** Number of registrations in force. */
    int size() {
        return byName.size();
    }

    /** Ends every registration. */
    void clear() {
        Arrays.fill(commands, null);
        Arrays.fill(names, null);
        byName.clear();
    }
}

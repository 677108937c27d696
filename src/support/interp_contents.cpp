/*
 * interp_contents.cpp --
 *
 *	The mark of what an interpreter holds at top level and the return to
 *	it (see interp_contents.h). Both must be far cheaper than listing the
 *	contents ("info globals" and the like build lists of every name): they
 *	compare counts that Tcl keeps in its namespace and interpreter records,
 *	which only its private header describes, and tell the variables and
 *	commands of the mark by their records' addresses. The traces put at
 *	the mark tell the case that counts and addresses alone miss: a removal
 *	followed by an addition, which may reuse the address.
 */

#include "support/interp_contents.h"

#include <tclInt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bridge {

namespace {

/* The interpreter's association that holds its mark. */
const char MARK_KEY[] = "korval::contentsMark";

/*
 * Records --
 *
 *	The addresses of the records of the marked variables or commands: a
 *	set open-addressed by the address's hash, at most half full, so that
 *	a look finds an address or an empty slot within a probe or two.
 */

struct Records {
    const void **slots;
    unsigned mask;		/* slots - 1, a power of 2 less one */
};

unsigned
RecordSlot(const Records &records, const void *item)
{
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item));
    return static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> 32)
	    & records.mask;
}

void
RecordsFill(Records *records, Tcl_HashTable *table, bool variables)
{
    unsigned size = 16;
    while (size < 2u * static_cast<unsigned>(table->numEntries) + 2u) {
	size *= 2;
    }
    if (records->slots == nullptr || records->mask + 1 < size) {
	if (records->slots != nullptr) {
	    ckfree(records->slots);
	}
	records->slots = static_cast<const void **>(static_cast<void *>(
		ckalloc(size * sizeof(void *))));
	records->mask = size - 1;
    }
    std::fill(records->slots, records->slots + records->mask + 1, nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr;
	    h = Tcl_NextHashEntry(&search)) {
	const void *item = variables
		? static_cast<const void *>(reinterpret_cast<char *>(h)
			- offsetof(VarInHash, entry))
		: static_cast<const void *>(Tcl_GetHashValue(h));
	unsigned i = RecordSlot(*records, item);
	while (records->slots[i] != nullptr) {
	    i = (i + 1) & records->mask;
	}
	records->slots[i] = item;
    }
}

bool
RecordsHave(const Records &records, const void *item)
{
    for (unsigned i = RecordSlot(records, item); records.slots[i] != nullptr;
	    i = (i + 1) & records.mask) {
	if (records.slots[i] == item) {
	    return true;
	}
    }
    return false;
}

/*
 * ContentsMark --
 *
 *	One interpreter's mark; it lives as long as the interpreter (the
 *	traces point at it), a new mark reusing it.
 */

struct ContentsMark {
    int variables;		/* entries of the global variable table */
    int commands;		/* commands of the global namespace */
    int hiddenCommands;		/* the interpreter's hidden commands */
    int packageNames;		/* entries of the package table */
    int packages;		/* packages provided */
    long newestNamespace;	/* the highest id of a child of the global
				 * namespace (ids only grow) */
    Tcl_Obj *channels;		/* the names in the channel table, or null */
    Tcl_HashTable *channelTable;
				/* the interpreter's table of channels, once
				 * it has one (it keeps it to its end) */
    const struct AfterEvents *after;
				/* its "after" events, once it has them (as
				 * long) */
    Records variableRecords;	/* the marked variables */
    Records commandRecords;	/* the marked commands */
    bool removed;		/* a marked variable or command went */
    bool untraceable;		/* one could not be watched: every look
				 * says changed */
};

/*
 * AfterEvents --
 *
 *	The head of tclTimer.c's record of an interpreter's "after" events
 *	(its AfterAssocData, association "tclAfter"), whose layout Tcl 8.6
 *	keeps: the interpreter, then the first pending event or null.
 */

struct AfterEvents {
    Tcl_Interp *interp;
    void *first;
};

/*
 * PackageHead --
 *
 *	The head of tclPkg.c's record of a package (its Package, the value of
 *	the interpreter's packageTable), whose first field Tcl 8.6 keeps: the
 *	version provided, or null while the package is not.
 */

struct PackageHead {
    void *version;
};

/*
 * ProvidedPackages --
 *
 *	How many packages the interpreter has provided.
 */

int
ProvidedPackages(Interp *iPtr)
{
    int provided = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&iPtr->packageTable, &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	if (static_cast<PackageHead *>(Tcl_GetHashValue(h))->version
		!= nullptr) {
	    provided++;
	}
    }
    return provided;
}

/* The calling thread's interpreter whose mark was found last, and the mark:
 * an interpreter is used and deleted on its own thread only. */
thread_local Tcl_Interp *lastInterp = nullptr;
thread_local ContentsMark *lastMark = nullptr;

/*
 * FreeMark --
 *
 *	Frees the mark as its interpreter is deleted, after Tcl has torn
 *	down its namespaces (the traces' last calls come before).
 */

void
FreeMark(ClientData clientData, Tcl_Interp *)
{
    ContentsMark *mark = static_cast<ContentsMark *>(clientData);
    if (lastMark == mark) {
	lastInterp = nullptr;
	lastMark = nullptr;
    }
    if (mark->channels != nullptr) {
	Tcl_DecrRefCount(mark->channels);
    }
    ckfree(mark->variableRecords.slots);
    ckfree(mark->commandRecords.slots);
    ckfree(mark);
}

/*
 * VariableGone, CommandGone --
 *
 *	The traces of the marked variables (unset, and for one that was
 *	undefined at the mark, set too) and commands (rename, delete): note
 *	the change.
 */

char *
VariableGone(ClientData clientData, Tcl_Interp *, const char *, const char *,
	int)
{
    static_cast<ContentsMark *>(clientData)->removed = true;
    return nullptr;
}

void
CommandGone(ClientData clientData, Tcl_Interp *, const char *, const char *,
	int)
{
    static_cast<ContentsMark *>(clientData)->removed = true;
}

/*
 * FindMark --
 *
 *	The interpreter's mark, or null.
 */

ContentsMark *
FindMark(Tcl_Interp *interp)
{
    if (interp != lastInterp) {
	lastMark = static_cast<ContentsMark *>(
		Tcl_GetAssocData(interp, MARK_KEY, nullptr));
	lastInterp = lastMark == nullptr ? nullptr : interp;
    }
    return lastMark;
}

/*
 * ChannelTable, AfterList, ChildTable --
 *
 *	The interpreter's table of channels by name and record of "after"
 *	events (null while it has none), and the table of the global
 *	namespace's children.
 */

Tcl_HashTable *
ChannelTable(Tcl_Interp *interp, ContentsMark *mark)
{
    if (mark->channelTable == nullptr) {
	mark->channelTable = static_cast<Tcl_HashTable *>(
		Tcl_GetAssocData(interp, "tclIO", nullptr));
    }
    return mark->channelTable;
}

const AfterEvents *
AfterList(Tcl_Interp *interp, ContentsMark *mark)
{
    if (mark->after == nullptr) {
	mark->after = static_cast<AfterEvents *>(
		Tcl_GetAssocData(interp, "tclAfter", nullptr));
    }
    return mark->after;
}

Tcl_HashTable *
ChildTable(Namespace *ns)
{
#ifndef BREAK_NAMESPACE_COMPAT
    return &ns->childTable;
#else
    return ns->childTablePtr;
#endif
}

/*
 * WatchVariables --
 *
 *	Puts the mark's trace on every global variable that lacks it; with
 *	watched, those of the last mark are known to have it.
 *
 * Results:
 *	False when a variable could not be watched (a name that Tcl would
 *	read as an array element).
 */

bool
WatchVariables(Tcl_Interp *interp, Namespace *global, ContentsMark *mark,
	bool watched)
{
    bool all = true;
    Tcl_HashSearch search;
    Tcl_HashTable *table = &global->varTable.table;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr;
	    h = Tcl_NextHashEntry(&search)) {
	Var *var = reinterpret_cast<Var *>(reinterpret_cast<char *>(h)
		- offsetof(VarInHash, entry));
	if (watched && RecordsHave(mark->variableRecords, var)) {
	    continue;
	}
	/* The table's keys are the names' values (Tcl_GetHashKey does not
	 * read keys of a custom type). */
	const char *name = TclGetString(h->key.objPtr);
	if (std::strchr(name, '(') != nullptr) {
	    all = false;
	    continue;
	}
	if (Tcl_VarTraceInfo2(interp, name, nullptr, TCL_GLOBAL_ONLY,
		VariableGone, nullptr) != nullptr) {
	    continue;
	}
	/* An undefined one (a link's target) counts in the table already: its
	 * setting is an addition. */
	int ops = TCL_TRACE_UNSETS
		| (TclIsVarUndefined(var) ? TCL_TRACE_WRITES : 0);
	if (Tcl_TraceVar2(interp, name, nullptr, TCL_GLOBAL_ONLY | ops,
		VariableGone, mark) != TCL_OK) {
	    all = false;
	}
    }
    return all;
}

/*
 * WatchCommands --
 *
 *	Puts the mark's trace on every command of the global namespace that
 *	lacks it; with watched, those of the last mark are known to have it.
 *
 * Results:
 *	False when a command could not be watched (a name that does not find
 *	that command again).
 */

bool
WatchCommands(Tcl_Interp *interp, Namespace *global, ContentsMark *mark,
	bool watched)
{
    bool all = true;
    Tcl_HashSearch search;
    Tcl_DString name;
    Tcl_DStringInit(&name);
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&global->cmdTable, &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	if (watched && RecordsHave(mark->commandRecords, Tcl_GetHashValue(h))) {
	    continue;
	}
	Tcl_DStringSetLength(&name, 0);
	Tcl_DStringAppend(&name, "::", 2);
	Tcl_DStringAppend(&name,
		static_cast<const char *>(Tcl_GetHashKey(&global->cmdTable, h)),
		-1);
	const char *full = Tcl_DStringValue(&name);
	if (Tcl_FindCommand(interp, full, nullptr, TCL_GLOBAL_ONLY)
		!= static_cast<Tcl_Command>(Tcl_GetHashValue(h))) {
	    all = false;
	    continue;
	}
	if (Tcl_CommandTraceInfo(interp, full, 0, CommandGone, nullptr)
		== nullptr && Tcl_TraceCommand(interp, full,
		TCL_TRACE_RENAME | TCL_TRACE_DELETE, CommandGone, mark)
		!= TCL_OK) {
	    all = false;
	}
    }
    Tcl_DStringFree(&name);
    return all;
}

} // namespace

void
MarkContents(Tcl_Interp *interp)
{
    ContentsMark *mark = FindMark(interp);
    if (mark == nullptr) {
	mark = static_cast<ContentsMark *>(
		static_cast<void *>(ckalloc(sizeof(ContentsMark))));
	*mark = ContentsMark{};
	Tcl_SetAssocData(interp, MARK_KEY, FreeMark, mark);
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *global = iPtr->globalNsPtr;

    /* While nothing marked went, every record of the last mark still has
     * its trace. */
    bool known = mark->variableRecords.slots != nullptr && !mark->removed
	    && !mark->untraceable;
    bool watched = WatchVariables(interp, global, mark, known);
    watched = WatchCommands(interp, global, mark, known) && watched;
    mark->untraceable = !watched;
    mark->removed = false;
    mark->variables = global->varTable.table.numEntries;
    mark->commands = global->cmdTable.numEntries;
    RecordsFill(&mark->variableRecords, &global->varTable.table, true);
    RecordsFill(&mark->commandRecords, &global->cmdTable, false);
    mark->hiddenCommands = iPtr->hiddenCmdTablePtr == nullptr ? 0
	    : iPtr->hiddenCmdTablePtr->numEntries;
    mark->packageNames = iPtr->packageTable.numEntries;
    mark->packages = ProvidedPackages(iPtr);

    mark->newestNamespace = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(ChildTable(global), &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	long id = static_cast<Namespace *>(Tcl_GetHashValue(h))->nsId;
	if (id > mark->newestNamespace) {
	    mark->newestNamespace = id;
	}
    }

    Tcl_Obj *channels = Tcl_NewListObj(0, nullptr);
    Tcl_HashTable *table = ChannelTable(interp, mark);
    if (table != nullptr) {
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search);
		h != nullptr; h = Tcl_NextHashEntry(&search)) {
	    Tcl_ListObjAppendElement(nullptr, channels, Tcl_NewStringObj(
		    static_cast<const char *>(Tcl_GetHashKey(table, h)), -1));
	}
    }
    Tcl_IncrRefCount(channels);
    if (mark->channels != nullptr) {
	Tcl_DecrRefCount(mark->channels);
    }
    mark->channels = channels;
}

namespace {

/*
 * MarkedChannel --
 *
 *	Whether a channel of that name was in the interpreter's table at the
 *	mark.
 */

bool
MarkedChannel(const ContentsMark *mark, const char *name)
{
    int count;
    Tcl_Obj **names;
    Tcl_ListObjGetElements(nullptr, mark->channels, &count, &names);
    for (int i = 0; i < count; i++) {
	if (std::strcmp(name, Tcl_GetString(names[i])) == 0) {
	    return true;
	}
    }
    return false;
}

/*
 * EachName --
 *
 *	Runs step on each name of a list the caller made (and holds once),
 *	then lets the list go. The list is the caller's alone, so the scripts
 *	that the steps run cannot change it.
 *
 * Results:
 *	Whether any step did what it was for (its true).
 */

template <typename Step>
bool
EachName(Tcl_Obj *names, Step step)
{
    int count;
    Tcl_Obj **elements;
    Tcl_ListObjGetElements(nullptr, names, &count, &elements);
    bool any = false;
    for (int i = 0; i < count; i++) {
	any = step(TclGetString(elements[i])) || any;
    }
    Tcl_DecrRefCount(names);
    return any;
}

/*
 * ClearVariables, ClearCommands --
 *
 *	Unset the global variables, delete the commands of the global
 *	namespace, that are not the mark's: by name, found again one by one,
 *	as each one's going runs scripts (traces, destructors) that may take
 *	others with it.
 *
 * Results:
 *	Whether scripts may have run (ClearVariables), whether a command was
 *	deleted (ClearCommands).
 */

bool
ClearVariables(Tcl_Interp *interp, Namespace *global, const ContentsMark *mark)
{
    /* A few at a time, found again after each round's unsets. */
    const int ROUND = 16;
    Tcl_Obj *names[ROUND];
    int found;
    int before;
    bool ran = false;
    do {
	found = 0;
	before = global->varTable.table.numEntries;
	bool scripts = false;
	Tcl_HashSearch search;
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&global->varTable.table,
		&search); h != nullptr && found < ROUND;
		h = Tcl_NextHashEntry(&search)) {
	    Var *var = reinterpret_cast<Var *>(reinterpret_cast<char *>(h)
		    - offsetof(VarInHash, entry));
	    /* An undefined one is a link's target, which unset cannot take, a
	     * link's unset would take its target, and a name that Tcl reads
	     * as an array element is another's: they stay for the reset by
	     * listing (the count tells it). */
	    if (TclIsVarUndefined(var) || TclIsVarLink(var)
		    || RecordsHave(mark->variableRecords, var)
		    || std::strchr(TclGetString(h->key.objPtr), '(') != nullptr) {
		continue;
	    }
	    /* Traces, and an array's elements' traces, run scripts. */
	    scripts = scripts || TclIsVarTraced(var) || TclIsVarArray(var);
	    names[found] = h->key.objPtr;
	    Tcl_IncrRefCount(names[found]);
	    found++;
	}
	Tcl_InterpState state = scripts
		? Tcl_SaveInterpState(interp, TCL_OK) : nullptr;
	for (int i = 0; i < found; i++) {
	    (void) Tcl_UnsetVar2(interp, TclGetString(names[i]), nullptr,
		    TCL_GLOBAL_ONLY);
	    Tcl_DecrRefCount(names[i]);
	}
	if (state != nullptr) {
	    (void) Tcl_RestoreInterpState(interp, state);
	    ran = true;
	}
    } while (found == ROUND && !mark->removed
	    && global->varTable.table.numEntries < before);
    return ran;
}

bool
ClearCommands(Tcl_Interp *interp, Namespace *global, const ContentsMark *mark)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(names);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&global->cmdTable, &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	if (!RecordsHave(mark->commandRecords, Tcl_GetHashValue(h))) {
	    Tcl_Obj *name = Tcl_NewStringObj("::", 2);
	    Tcl_AppendToObj(name,
		    static_cast<const char *>(Tcl_GetHashKey(&global->cmdTable, h)),
		    -1);
	    Tcl_ListObjAppendElement(nullptr, names, name);
	}
    }
    return EachName(names, [&](const char *name) {
	Tcl_Command command = Tcl_FindCommand(interp, name, nullptr,
		TCL_GLOBAL_ONLY);
	if (command == nullptr || mark->removed
		|| RecordsHave(mark->commandRecords, command)) {
	    return false;
	}
	Tcl_DeleteCommandFromToken(interp, command);
	return true;
    });
}

/*
 * ClearNamespaces, ClearChannels --
 *
 *	Delete the children of the global namespace made since the mark,
 *	close the channels not in the mark: by name, found again one by one,
 *	as for the commands.
 *
 * Results:
 *	Whether one was deleted, closed.
 */

bool
ClearNamespaces(Tcl_Interp *interp, Namespace *global, const ContentsMark *mark)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(names);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(ChildTable(global), &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	Namespace *child = static_cast<Namespace *>(Tcl_GetHashValue(h));
	if (child->nsId > mark->newestNamespace) {
	    Tcl_ListObjAppendElement(nullptr, names,
		    Tcl_NewStringObj(child->fullName, -1));
	}
    }
    return EachName(names, [&](const char *name) {
	Tcl_Namespace *ns = Tcl_FindNamespace(interp, name, nullptr,
		TCL_GLOBAL_ONLY);
	if (ns == nullptr || reinterpret_cast<Namespace *>(ns)->nsId
		<= mark->newestNamespace) {
	    return false;
	}
	Tcl_DeleteNamespace(ns);
	return true;
    });
}

bool
ClearChannels(Tcl_Interp *interp, Tcl_HashTable *table, const ContentsMark *mark)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(names);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr;
	    h = Tcl_NextHashEntry(&search)) {
	const char *name = static_cast<const char *>(Tcl_GetHashKey(table, h));
	if (!MarkedChannel(mark, name)) {
	    Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(name, -1));
	}
    }
    return EachName(names, [&](const char *name) {
	Tcl_Channel channel = Tcl_GetChannel(interp, name, nullptr);
	if (channel == nullptr) {
	    return false;
	}
	(void) Tcl_UnregisterChannel(interp, channel);
	return true;
    });
}

/*
 * NewChildren, NewChannels --
 *
 *	Whether the global namespace has a child made since the mark, the
 *	channel table a name not in it.
 */

bool
NewChildren(Namespace *global, const ContentsMark *mark)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(ChildTable(global), &search);
	    h != nullptr; h = Tcl_NextHashEntry(&search)) {
	if (static_cast<Namespace *>(Tcl_GetHashValue(h))->nsId
		> mark->newestNamespace) {
	    return true;
	}
    }
    return false;
}

bool
NewChannels(Tcl_HashTable *table, const ContentsMark *mark)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = table == nullptr ? nullptr
	    : Tcl_FirstHashEntry(table, &search); h != nullptr;
	    h = Tcl_NextHashEntry(&search)) {
	if (!MarkedChannel(mark, static_cast<const char *>(
		Tcl_GetHashKey(table, h)))) {
	    return true;
	}
    }
    return false;
}

/*
 * LeftBeyondMark --
 *
 *	What the interpreter may hold beyond its mark (see ReturnToMark),
 *	looking only; without rescan, the namespaces and channels are known
 *	to be the mark's.
 */

int
LeftBeyondMark(Tcl_Interp *interp, ContentsMark *mark, bool rescan)
{
    if (mark->removed || mark->untraceable) {
	return BEYOND_MARK;
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *global = iPtr->globalNsPtr;
    int hidden = iPtr->hiddenCmdTablePtr == nullptr ? 0
	    : iPtr->hiddenCmdTablePtr->numEntries;
    if (global->varTable.table.numEntries > mark->variables
	    || global->cmdTable.numEntries > mark->commands
	    || hidden != mark->hiddenCommands) {
	return BEYOND_MARK;
    }
    if (rescan && (NewChildren(global, mark)
	    || NewChannels(ChannelTable(interp, mark), mark))) {
	return BEYOND_MARK;
    }
    const AfterEvents *after = AfterList(interp, mark);
    return after != nullptr && after->first != nullptr ? FINISH_IN_TCL
	    : AT_MARK;
}

} // namespace

int
ReturnToMark(Tcl_Interp *interp)
{
    ContentsMark *mark = FindMark(interp);
    if (mark == nullptr || mark->removed || mark->untraceable) {
	return BEYOND_MARK;
    }
    /* The marked records stay where they are while none was removed, so a
     * record not among them is one made since. */
    Namespace *global = reinterpret_cast<Interp *>(interp)->globalNsPtr;
    bool ran = false;
    if (global->varTable.table.numEntries > mark->variables) {
	ran = ClearVariables(interp, global, mark);
    }
    Tcl_HashTable *channels = ChannelTable(interp, mark);
    bool commands = global->cmdTable.numEntries > mark->commands;
    bool children = NewChildren(global, mark);
    bool opened = NewChannels(channels, mark);
    bool deleted = false;
    if ((commands || children || opened) && !mark->removed) {
	/* Their going runs scripts: delete callbacks, destructors, traces,
	 * the close of a channel made in Tcl. */
	Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
	if (opened) {
	    (void) ClearChannels(interp, channels, mark);
	}
	if (children && !mark->removed) {
	    deleted = ClearNamespaces(interp, global, mark);
	}
	if (commands && !mark->removed) {
	    deleted = ClearCommands(interp, global, mark) || deleted;
	}
	(void) Tcl_RestoreInterpState(interp, state);
	ran = true;
    }
    /* A package the request loaded, whose commands went: Tcl forgets it,
     * so that it loads again when required. */
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    bool loaded = (deleted
	    || iPtr->packageTable.numEntries != mark->packageNames)
	    && ProvidedPackages(iPtr) > mark->packages;
    int left = LeftBeyondMark(interp, mark, ran || children || opened);
    return left == AT_MARK && loaded ? FINISH_IN_TCL : left;
}

} // namespace bridge

/*
 * extension_guard.cpp --
 *
 *	Keeps a second Tcl out of the process. The library links Tcl in; an
 *	extension built against Tcl's stubs binds to that Tcl through the
 *	interpreter it is loaded into, but one linked to the system's shared
 *	Tcl (libtcl8.6.so) would bring that library in beside ours, with state
 *	of its own that the two do not share (an extension both load, such as
 *	the system's Thread, crashes the process). Tcl's "load" reaches the
 *	dynamic loader through dlopen, and the library is linked with
 *	--wrap=dlopen and --wrap=dlerror, so that every dlopen of the library
 *	comes here first: a file that names a shared Tcl among the libraries it
 *	needs is refused, and the dlerror that Tcl then asks for says why.
 */

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" void *__real_dlopen(const char *file, int flags);
extern "C" char *__real_dlerror(void);
extern "C" void *__wrap_dlopen(const char *file, int flags);
extern "C" char *__wrap_dlerror(void);

namespace {

/* Why the calling thread's last dlopen was refused; empty when it was not. */
thread_local char refusal[512];

/*
 *----------------------------------------------------------------------
 *
 * ReadAt --
 *
 *	Reads exactly size bytes at offset of the file.
 *
 * Results:
 *	True when all of them were read.
 *
 *----------------------------------------------------------------------
 */

bool
ReadAt(int fd, void *buffer, std::size_t size, off_t offset)
{
    char *at = static_cast<char *>(buffer);
    while (size > 0) {
	ssize_t n = pread(fd, at, size, offset);
	if (n <= 0) {
	    return false;
	}
	at += n;
	offset += n;
	size -= static_cast<std::size_t>(n);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * NeededSharedTcl --
 *
 *	Looks through the dynamic section of an ELF file of this platform for
 *	a needed library whose name starts with "libtcl8" (Tcl's shared
 *	library; its stub library is static and never needed).
 *
 * Results:
 *	True, with the library's name in name, when the file needs one; false
 *	when it does not, or is no ELF file of this platform that can be read
 *	(the dynamic loader then says what is wrong with it).
 *
 *----------------------------------------------------------------------
 */

bool
NeededSharedTcl(const char *file, char *name, std::size_t nameSize)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
	return false;
    }
    bool found = false;
    ElfW(Ehdr) header;
    if (ReadAt(fd, &header, sizeof(header), 0)
	    && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
	    && header.e_ident[EI_CLASS] == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32)
	    && header.e_phentsize == sizeof(ElfW(Phdr))
	    && header.e_phnum > 0 && header.e_phnum < 256) {
	std::vector<ElfW(Phdr)> segments(header.e_phnum);
	const ElfW(Phdr) *dynamic = nullptr;
	if (ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)),
		static_cast<off_t>(header.e_phoff))) {
	    for (const ElfW(Phdr) &s : segments) {
		if (s.p_type == PT_DYNAMIC) {
		    dynamic = &s;
		}
	    }
	}
	std::size_t count = dynamic != nullptr
		? dynamic->p_filesz / sizeof(ElfW(Dyn)) : 0;
	std::vector<ElfW(Dyn)> entries(count < 4096 ? count : 0);
	if (!entries.empty() && ReadAt(fd, entries.data(),
		entries.size() * sizeof(ElfW(Dyn)),
		static_cast<off_t>(dynamic->p_offset))) {
	    ElfW(Addr) strtab = 0;
	    for (const ElfW(Dyn) &d : entries) {
		if (d.d_tag == DT_STRTAB) {
		    strtab = d.d_un.d_ptr;
		}
	    }
	    /* The string table's file offset, from the segment it is in. */
	    off_t tableOffset = -1;
	    for (const ElfW(Phdr) &s : segments) {
		if (s.p_type == PT_LOAD && strtab >= s.p_vaddr
			&& strtab < s.p_vaddr + s.p_filesz) {
		    tableOffset = static_cast<off_t>(strtab - s.p_vaddr + s.p_offset);
		}
	    }
	    for (const ElfW(Dyn) &d : entries) {
		if (found || tableOffset < 0 || d.d_tag == DT_NULL) {
		    break;
		}
		if (d.d_tag != DT_NEEDED) {
		    continue;
		}
		char needed[64];
		ssize_t n = pread(fd, needed, sizeof(needed) - 1,
			tableOffset + static_cast<off_t>(d.d_un.d_val));
		needed[n > 0 ? n : 0] = '\0';
		if (std::strncmp(needed, "libtcl8", 7) == 0) {
		    std::snprintf(name, nameSize, "%s", needed);
		    found = true;
		}
	    }
	}
    }
    close(fd);
    return found;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * __wrap_dlopen --
 *
 *	dlopen for the whole library: refuses a file that needs a shared Tcl,
 *	and opens anything else as dlopen does.
 *
 * Results:
 *	dlopen's handle, or null (for a refused file, dlerror on this thread
 *	then says why).
 *
 *----------------------------------------------------------------------
 */

void *
__wrap_dlopen(const char *file, int flags)
{
    char name[64];
    if (file != nullptr && (flags & RTLD_NOLOAD) == 0
	    && NeededSharedTcl(file, name, sizeof(name))) {
	std::snprintf(refusal, sizeof(refusal), "it is linked to a shared Tcl"
		" (%s) instead of Tcl's stubs, and would bring a second Tcl into"
		" the process, which already has one; an extension loads when"
		" built with Tcl's stubs (-DUSE_TCL_STUBS, linked to"
		" libtclstub8.6)", name);
	return nullptr;
    }
    refusal[0] = '\0';
    return __real_dlopen(file, flags);
}

/*
 *----------------------------------------------------------------------
 *
 * __wrap_dlerror --
 *
 *	dlerror for the whole library: after a refused dlopen, the reason,
 *	once; otherwise dlerror's own.
 *
 *----------------------------------------------------------------------
 */

char *
__wrap_dlerror(void)
{
    if (refusal[0] != '\0') {
	static thread_local char reported[sizeof(refusal)];
	std::memcpy(reported, refusal, sizeof(refusal));
	refusal[0] = '\0';
	return reported;
    }
    return __real_dlerror();
}

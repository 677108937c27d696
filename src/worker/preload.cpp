/*
 * preload.cpp --
 *
 *	The loads of preload.h.
 *
 *	Tcl frees an encoding when its last user lets go of it and reads its
 *	file again at the next use, so each one is held here once, and the
 *	folder of encodings is forgotten. The clock
 *	reads a time zone's file ("source" of tzdata/<zone>) the first time a
 *	script names the zone, and msgcat a locale's catalogue (msgs/<locale>
 *	.msg, after "file exists") the first time a script asks for that
 *	locale: both folders are read into memory now (some 3 MB, a few
 *	milliseconds), and the helper's "source" and "file exists" answer
 *	from there for their files (for any other file, "source" fails).
 */

#include "worker/preload.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "worker/text.h"

namespace worker {

namespace {

/* The files' texts by the path the clock names them by. */
std::map<std::string, std::string> files;

/*
 * Reads every file below the open folder into files, under prefix and its
 * path below the folder, and closes the folder. Returns false with a
 * message (naming the path below the prefix) when it cannot.
 */

bool
ReadFolder(int folder, const std::string &prefix, std::string *error)
{
    DIR *dir = fdopendir(folder);
    if (dir == nullptr) {
	close(folder);
	*error = prefix + ": " + std::strerror(errno);
	return false;
    }
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
	std::string name = entry->d_name;
	if (name == "." || name == "..") {
	    continue;
	}
	std::string path = prefix + "/" + name;
	int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
	struct stat info;
	if (fd < 0 || fstat(fd, &info) != 0) {
	    *error = path + ": " + std::strerror(errno);
	    if (fd >= 0) {
		close(fd);
	    }
	    ok = false;
	    break;
	}
	if (S_ISDIR(info.st_mode)) {
	    ok = ReadFolder(fd, path, error);
	    if (!ok) {
		break;
	    }
	    continue;
	}
	std::string text(static_cast<std::size_t>(info.st_size), '\0');
	std::size_t got = 0;
	while (got < text.size()) {
	    ssize_t r = read(fd, &text[got], text.size() - got);
	    if (r <= 0) {
		break;
	    }
	    got += static_cast<std::size_t>(r);
	}
	close(fd);
	text.resize(got);
	files[path] = std::move(text);
    }
    closedir(dir);
    return ok;
}

/*
 * FileObjCmd --
 *
 *	"::korval_file read path" and "::korval_file exists path" in the
 *	clock's helper.
 *
 * Results:
 *	The text of a file read before the walls went up, or an error naming
 *	the path; whether there is such a file.
 *
 * Side effects:
 *	None.
 */

int
FileObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"exists", "read", nullptr};
    int which;
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "exists|read path");
	return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &which)
	    != TCL_OK) {
	return TCL_ERROR;
    }
    auto file = files.find(Tcl_GetString(objv[2]));
    if (which == 0) {
	Tcl_SetObjResult(interp, Tcl_NewBooleanObj(file != files.end()));
	return TCL_OK;
    }
    if (file == files.end()) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf(
		"couldn't read file \"%s\": no such file in the sandbox",
		Tcl_GetString(objv[2])));
	Tcl_SetErrorCode(interp, "POSIX", "ENOENT", "no such file", nullptr);
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, NewTextObj(file->second.data(),
	    file->second.size()));
    return TCL_OK;
}

/*
 * The helper's "source" and "file exists" from memory. The clock and
 * msgcat source their files with "-encoding utf-8", as the texts are
 * decoded.
 */

const char SERVE_FILES[] =
    "rename ::source {}\n"
    "proc ::source {args} {\n"
    "    uplevel 1 [::korval_file read [lindex $args end]]\n"
    "}\n"
    "namespace ensemble configure ::file -map [dict replace\\\n"
    "    [namespace ensemble configure ::file -map] exists ::korval_exists]\n"
    "proc ::korval_exists {path} {\n"
    "    ::korval_file exists $path\n"
    "}\n";

/* The folders below the clock's library folder whose files it reads. */
const char *const CLOCK_FOLDERS[] = {"tzdata", "msgs"};

} // namespace

/*
 * Preload --
 *
 *	See preload.h.
 */

bool
Preload(Tcl_Interp *trusted, Tcl_Interp *clockHelper,
	const std::string &library, std::string *error)
{
    if (Tcl_EvalEx(trusted, "encoding names", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
	*error = Tcl_GetStringResult(trusted);
	return false;
    }
    Tcl_Obj *names = Tcl_GetObjResult(trusted);
    Tcl_IncrRefCount(names);
    int n;
    Tcl_Obj **name;
    Tcl_ListObjGetElements(nullptr, names, &n, &name);
    for (int i = 0; i < n; i++) {
	Tcl_GetEncoding(nullptr, Tcl_GetString(name[i]));	/* held */
    }
    Tcl_DecrRefCount(names);
    /*
     * No folder of encodings from now on: "encoding names" lists the held
     * ones without reading a folder, and a name of no encoding fails
     * without looking for its file.
     */
    Tcl_Obj *none = Tcl_NewObj();
    Tcl_IncrRefCount(none);
    Tcl_SetEncodingSearchPath(none);
    Tcl_DecrRefCount(none);

    for (const char *folder : CLOCK_FOLDERS) {
	std::string script = std::string("file join $::tcl::clock::LibDir ")
		+ folder;
	if (Tcl_EvalEx(clockHelper, script.c_str(), -1, TCL_EVAL_GLOBAL)
		!= TCL_OK) {
	    *error = Tcl_GetStringResult(clockHelper);
	    return false;
	}
	std::string named = Tcl_GetStringResult(clockHelper);
	std::string path = library + "/" + folder;
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
	    *error = path + ": " + std::strerror(errno);
	    return false;
	}
	if (!ReadFolder(fd, named, error)) {
	    return false;
	}
    }
    Tcl_CreateObjCommand(clockHelper, "::korval_file", FileObjCmd, nullptr,
	    nullptr);
    if (Tcl_EvalEx(clockHelper, SERVE_FILES, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
	*error = Tcl_GetStringResult(clockHelper);
	return false;
    }

    /*
     * The notifier's thread, which a script's vwait or update needs, and
     * its pipe.
     */
    Tcl_SetServiceMode(TCL_SERVICE_ALL);
    return true;
}

} // namespace worker

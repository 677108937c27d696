/*
 * The process's pre-init script as composed from named parts: each child
 * that runs Tcl_Init evaluates every part, in the order added, before its
 * init.tcl.
 */

#include "support/pre_init.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

namespace {

/* The pre-init parts' effects seen in a child made by "interp create". */
std::string
InChild(const char *script)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    std::string made = std::string("interp create c; c eval {") + script + "}";
    Tcl_EvalEx(interp, made.c_str(), -1, 0);
    std::string result = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    return result;
}

TEST(PreInit, PartsRunInOrderInEachChildAndNamesAreUnique)
{
    ASSERT_TRUE(bridge::AddPreInitPart("first", "lappend ::parts one"));
    ASSERT_TRUE(bridge::AddPreInitPart("second", "lappend ::parts two"));
    EXPECT_FALSE(bridge::AddPreInitPart("first", "lappend ::parts again"));
    EXPECT_EQ(InChild("set ::parts"), "one two");
    /* A part added later counts for the children made after it. */
    ASSERT_TRUE(bridge::AddPreInitPart("third", "lappend ::parts three"));
    EXPECT_EQ(InChild("set ::parts"), "one two three");
}

} // namespace

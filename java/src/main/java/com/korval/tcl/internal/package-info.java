/**
 * What the API packages share and no application should call: the loader of the native
 * library. Nothing here is API; it may change in any release.
 */
package com.korval.tcl.internal;

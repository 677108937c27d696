/**
 * Tcl's own parser and list routines ({@link com.korval.tcl.interpreter.parser.NativeTclParser}):
 * scripts, expressions and words into tokens with byte and {@code char} offsets, lists into
 * elements and back. Nothing is ever evaluated. The conventions for absent values and null
 * arguments are those of {@link com.korval.tcl.interpreter}.
 */
package com.korval.tcl.interpreter.parser;

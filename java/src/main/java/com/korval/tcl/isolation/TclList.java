package com.korval.tcl.isolation;

/**
 * Tcl lists made in Java, for the host, which has no Tcl of its own: each element with every
 * character that Tcl's list syntax would take as syntax escaped by a backslash, which any Tcl
 * reads back as the element it was.
 */
final class TclList {
    private TclList() {}

    /**
     * The list of the given elements.
     *
     * @param elements the elements, in order
     * @return a well-formed Tcl list holding them
     */
    static String of(String... elements) {
        StringBuilder list = new StringBuilder();
        for (String element : elements) {
            if (list.length() > 0) {
                list.append(' ');
            }
            if (element.isEmpty()) {
                list.append("{}");
                continue;
            }
            for (int i = 0; i < element.length(); i++) {
                char c = element.charAt(i);
                switch (c) {
                    case '\n' -> list.append("\\n");
                    case '\t' -> list.append("\\t");
                    case '\r' -> list.append("\\r");
                    case '\f' -> list.append("\\f");
                    case '\u000b' -> list.append("\\v");
                    case '\\', '{', '}', '[', ']', '$', '"', ';', ' ' -> list.append('\\').append(c);
                    case '#' -> list.append(i == 0 && list.isEmpty() ? "\\#" : "#");
                    default -> list.append(c);
                }
            }
        }
        return list.toString();
    }
}

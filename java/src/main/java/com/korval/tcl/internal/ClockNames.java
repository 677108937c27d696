package com.korval.tcl.internal;

import java.time.ZoneId;
import java.time.ZoneOffset;
import java.util.Locale;

/** Java's locales and time zones as a sandbox's {@code clock} and {@code msgcat} name them. */
public final class ClockNames {
    private ClockNames() {}

    /**
     * A locale as Tcl's msgcat names it.
     *
     * @param locale the locale
     * @return its name, {@code en_us}; {@code c} for the root locale or one msgcat cannot name
     */
    public static String locale(Locale locale) {
        String tag = locale.getLanguage() + (locale.getCountry().isEmpty() ? "" : "_" + locale.getCountry());
        tag = tag.toLowerCase(Locale.ROOT);
        return tag.matches("[a-z]+(_[a-z0-9]+)?") ? tag : "c";
    }

    /**
     * A zone as Tcl's clock names it.
     *
     * @param zone the zone
     * @return {@code :Region/City}, or {@code +hhmmss} for a fixed offset
     */
    public static String zone(ZoneId zone) {
        ZoneId normal = zone.normalized();
        if (normal instanceof ZoneOffset offset) {
            int total = offset.getTotalSeconds();
            int abs = Math.abs(total);
            return String.format("%s%02d%02d%02d", total < 0 ? "-" : "+", abs / 3600, abs / 60 % 60, abs % 60);
        }
        return ":" + normal.getId();
    }
}

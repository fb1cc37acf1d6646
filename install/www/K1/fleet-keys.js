// The fleet page's keyboard shortcuts, as its footer lists them: what a key does, decided from the
// key event alone. Alt with a digit, PgDn, PgUp or Z; other keys (and Alt with Ctrl, Shift or
// Meta) are none of them and reach the terminal as before.
"use strict";

window.VelmoFleetKeys = (() => {
    // { go: "line" } the common line, { go: "console", index } the index-th console (from 0),
    // { go: "next" }, { go: "previous" }, { go: "enlarge" } (or back), or null.
    function shortcutFor(event) {
        if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
        const digit = /^Digit([0-9])$/.exec(event.code);
        if (digit) return digit[1] === "0" ? { go: "line" } : { go: "console", index: Number(digit[1]) - 1 };
        if (event.code === "PageDown") return { go: "next" };
        if (event.code === "PageUp") return { go: "previous" };
        if (event.code === "KeyZ") return { go: "enlarge" };
        return null;
    }

    return { shortcutFor };
})();

// Watching a running console, read-only: the page named in ?record=NAME. The service sends the
// session's record as lines of asciicast v2 (a header, then [time, kind, text] events): first
// what the record holds, then each line as the session records it. "o" is console text as the
// technician's page showed it, "i" what the technician sent (shown as their page echoes it),
// "m" a marker: a note, and the last one says how the session ended. The terminal takes no
// input, and the service drops whatever this page would send.
"use strict";

(() => {
    const NOTE = "\x1b[94m";   // bright blue, for the page's own lines
    const TYPED = "\x1b[93m";  // bright yellow, for what the technician typed
    const PLAIN = "\x1b[0m";
    // How a session ended, in the service's words, as a sentence for the watcher.
    const ENDINGS = {
        "websocket and telnet disconnected":
            "The session ended: the technician's page or the controller closed it.",
        "telnet timeout": "The session ended: the controller did not answer within 5 seconds.",
    };

    const el = (id) => document.getElementById(id);
    const stateEl = el("state");
    const record = new URLSearchParams(location.search).get("record") || "";
    const term = new Terminal({
        convertEol: true,
        disableStdin: true,
        scrollback: 10000,
        fontFamily: 'Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace',
        fontSize: 15,
    });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(el("terminal"));
    fit.fit();
    window.addEventListener("resize", () => fit.fit());

    function setState(kind, text) {
        stateEl.textContent = text;
        stateEl.title = text;
        stateEl.dataset.state = kind;
    }

    let afterInput = false;  // a typed line was shown and the console has not answered yet
    let lastMarker = "";

    function show(line) {
        let item;
        try {
            item = JSON.parse(line);
        } catch (error) {
            return;
        }
        if (!Array.isArray(item)) {
            if (item && typeof item.title === "string") {
                el("title").textContent = item.title;
                document.title = `Watching ${item.title}`;
            }
            return;
        }
        const [, kind, text] = item;
        if (typeof text !== "string") return;
        if (kind === "o") {
            if (afterInput && !text.startsWith("\r\n") && !text.startsWith("\n")) term.write("\r\n");
            afterInput = false;
            term.write(text);
            setState("live", "Live");
        } else if (kind === "i") {
            const typed = text.replace(/\r$/, "");
            if (typed) term.write(TYPED + typed + PLAIN);
            afterInput = text.endsWith("\r");
        } else if (kind === "m") {
            lastMarker = text;
            term.write(`\r\n${NOTE}${ENDINGS[text] || text}${PLAIN}\r\n`);
        }
    }

    if (!/^[0-9A-Za-z.-]+\.cast$/.test(record)) {
        setState("closed", "No record named: open this page from the records list.");
        return;
    }
    el("title").textContent = record;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const ws = new WebSocket(`${scheme}//${location.host}/records/watch/${encodeURIComponent(record)}`);
    let partial = "";
    setState("connecting", "Connecting");
    ws.onopen = () => setState("live", "Live");
    ws.onmessage = (event) => {
        if (typeof event.data !== "string") return;
        const lines = (partial + event.data).split("\n");
        partial = lines.pop();
        for (const line of lines) show(line);
    };
    ws.onclose = () => {
        const ending = ENDINGS[lastMarker] || lastMarker;
        setState("closed", ending || "The connection to the service ended.");
    };
})();

// One K1 console: a terminal joined to the service's WebSocket console session. The K1 page shows
// one, the fleet page many; both build them here, so every console behaves the same.
//
// The console opens the WebSocket on the page's own host and port (the service checks Origin
// against Host), shows every text message and sends what the technician types. The service asks
// the controller not to echo, so in line mode the console echoes and edits the current line
// itself and sends it whole, ending in CR, on Enter; raw mode sends every key at once. The
// service ends every session with close status 1000 and no reason text, so the console works the
// reason out from what it saw of the session. Ctrl+Shift+F searches the scrollback. The console
// text comes in text messages; a binary message is the service's notice of who watches the
// session ({"watchers": [names]}, an empty list when nobody does any more).
"use strict";

window.VelmoConsole = (() => {
    const ANSWER_TIMEOUT_MS = 5000;   // the service ends a session whose input stays unanswered this long
    const SCROLLBACK_LINES = 10000;
    const NOTE = "\x1b[94m";          // bright blue, for the console's own lines in the terminal
    const PLAIN = "\x1b[0m";

    // ----- the controller named in a URL

    // The same names the service reads, in the same order; an empty value counts as absent.
    function controllerFromUrl(search) {
        const query = new URLSearchParams(search);
        const first = (names) => names.map((n) => query.get(n)).find((v) => v) || "";
        const ip = first(["ip", "IP", "Ip"]);
        if (ip) return { key: "ip", value: ip, label: ip };
        const mac = first(["cam5", "CAM5", "Cam5"]);
        if (mac) return { key: "cam5", value: mac, label: `MAC ${mac}` };
        return null;
    }

    // The session's address: the controller, and the terminal's size, which a recorded session
    // is played back at.
    function socketUrl(target, path, term) {
        const scheme = location.protocol === "https:" ? "wss:" : "ws:";
        return `${scheme}//${location.host}${path}?${target.key}=${encodeURIComponent(target.value)}` +
            `&cols=${term.cols}&rows=${term.rows}`;
    }

    // How an input that got no answer is named in the state: Ctrl+C and the keys of raw mode by
    // name, a whole line by nothing (the common case needs no word about the line).
    const KEY_NAMES = {
        "\x03": "Ctrl+C", "\r": "Enter", "\x1b": "Esc", "\t": "Tab", "\x7f": "Backspace",
        "\x1b[A": "Up", "\x1b[B": "Down", "\x1b[C": "Right", "\x1b[D": "Left",
    };
    function inputName(text, raw) {
        if (KEY_NAMES[text] && (raw || text === "\x03")) return KEY_NAMES[text];
        if (!raw) return "";
        if (text.length === 1 && text < " ") return `Ctrl+${String.fromCharCode(text.charCodeAt(0) + 64)}`;
        return Array.from(text).length === 1 ? `the key "${text}"` : "";
    }

    // Why a session ended, as { cause, text }: cause a few words for a summary of many consoles,
    // text the whole sentence. The close frame always says 1000, so this reads the session's
    // history: a close about 5 s after an input that got no output is the service's answer
    // timeout; a close before any console text means the service never got a console; anything
    // else came from the controller's side.
    function closeReason(session, code, now) {
        if (session.byUser) return { cause: "disconnected", text: "Disconnected." };
        if (!session.opened) return { cause: "service unreachable", text: "Could not reach the service." };
        if (code !== 1000) {
            return { cause: "connection broke", text: `The connection to the service broke (code ${code}).` };
        }
        const waited = session.unansweredSince === null ? 0 : now - session.unansweredSince;
        if (waited >= ANSWER_TIMEOUT_MS - 500 && waited <= ANSWER_TIMEOUT_MS + 2000) {
            const name = session.unansweredInput;
            if (name) {
                return {
                    cause: `no answer to ${name}`,
                    text: `No answer within 5 seconds to ${name}: the controller did not answer that input, ` +
                          "and the service ended the session.",
                };
            }
            return {
                cause: "no answer",
                text: session.gotText
                    ? "No answer within 5 seconds: the service ended the session."
                    : "No answer within 5 seconds (the login did not finish): the service ended the session.",
            };
        }
        if (!session.gotText) {
            return {
                cause: "could not connect",
                text: session.target.key === "cam5"
                    ? "Could not find or connect to the controller."
                    : "Could not connect to the controller.",
            };
        }
        return { cause: "closed by the controller", text: "Closed by the controller." };
    }

    // ----- leaving the page

    // The browser's own leave-page prompt, while anyConnected() says a session would be lost.
    function warnBeforeLeaving(anyConnected) {
        window.addEventListener("beforeunload", (event) => {
            if (!anyConnected()) return;
            event.preventDefault();
            event.returnValue = "";   // older browsers ask only when this is set
        });
    }

    // The text of a console as a file download named K1-WHAT-DATE-TIME.log.
    function download(what, text) {
        const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, "").replace("T", "-");
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
        link.download = `K1-${what.replace(/[^0-9A-Za-z.]+/g, "-")}-${stamp}.log`;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }

    // Words of text in lines of at most width characters (a longer word gets a line of its own,
    // where the terminal cuts it).
    function wrapWords(text, width) {
        const lines = [];
        let line = "";
        for (const word of text.split(" ")) {
            if (line && line.length + 1 + word.length > width) {
                lines.push(line);
                line = word;
            } else {
                line = line ? `${line} ${word}` : word;
            }
        }
        lines.push(line);
        return lines;
    }

    // ----- the screen and the line being typed

    // Every write to the terminal goes through this queue, one write at a time, so that each step
    // sees the cursor where everything before it has left it. Console text is written as it comes;
    // the line being typed is drawn after it and drawn again after every console text that arrives
    // while it is being typed, so the two never mix.
    class Screen {
        constructor(term) {
            this.term = term;
            this.jobs = [];
            this.busy = false;
            this.echo = true;
            this.line = "";          // the line being typed
            this.shown = false;      // it is on the screen, from the anchor on
            this.anchor = null;      // { marker, col }: where it begins
            this.afterEnter = false; // a line was ended and nothing has been written after it
            this.started = false;    // anything has been written
        }

        text(data) {
            this.started = true;
            const last = this.jobs[this.jobs.length - 1];
            if (last && last.type === "text") last.data += data;
            else this.push({ type: "text", data });
        }

        // A line of the console's own, broken between words to the terminal's width when it is
        // written, so that the terminal never cuts a word of it.
        note(message) {
            if (this.started) this.text("\r\n");
            this.started = true;
            this.push({ type: "note", message });
        }

        setLine(line) {
            this.line = line;
            const last = this.jobs[this.jobs.length - 1];
            if (!last || last.type !== "draw") this.push({ type: "draw" });
        }

        // The line is finished: it stays on the screen with suffix after it, and what follows
        // starts on a new line.
        endLine(suffix = "") {
            const text = this.line;
            this.line = "";
            this.push({ type: "end", text, suffix });
        }

        setEcho(on) {
            this.echo = on;
            this.setLine(this.line);
        }

        push(job) {
            this.jobs.push(job);
            this.run();
        }

        run() {
            while (!this.busy && this.jobs.length) {
                const job = this.jobs.shift();
                const data = this[`${job.type}Job`](job);
                if (data) {
                    this.busy = true;
                    this.term.write(data, () => {
                        this.busy = false;
                        this.run();
                    });
                }
            }
        }

        // Jobs: each returns what to write, reading the cursor only here, when nothing is pending.

        textJob({ data }) {
            let out = this.shown ? this.erase() : "";
            if (this.afterEnter && !/^[\r\n]/.test(data)) out += "\r\n";
            this.afterEnter = false;
            if (this.shown || (this.echo && this.line)) {
                this.shown = false;
                this.dropAnchor();
                this.jobs.unshift({ type: "draw" });
            }
            return out + data;
        }

        noteJob({ message }) {
            const lines = wrapWords(`-- ${message} --`, Math.max(this.term.cols - 1, 10));
            return this.textJob({ data: `${NOTE}${lines.join("\r\n")}${PLAIN}\r\n` });
        }

        drawJob() {
            const visible = this.echo ? this.line : "";
            if (!this.shown && !visible) return "";
            if (!this.shown && this.afterEnter) {
                this.afterEnter = false;
                this.jobs.unshift({ type: "draw" });
                return "\r\n";
            }
            let out = "";
            if (this.shown) out = this.erase();
            else this.setAnchor();
            this.shown = visible !== "";
            if (!this.shown) this.dropAnchor();
            return out + visible;
        }

        endJob(job) {
            const text = (this.echo ? job.text : "") + job.suffix;
            let out = "";
            if (this.shown) out = this.erase();
            else if (this.afterEnter && text) out = "\r\n";
            this.shown = false;
            this.dropAnchor();
            this.afterEnter = true;
            return out + text;
        }

        setAnchor() {
            const buffer = this.term.buffer.active;
            this.anchor = { marker: this.term.registerMarker(0), col: buffer.cursorX };
        }

        dropAnchor() {
            if (this.anchor && this.anchor.marker) this.anchor.marker.dispose();
            this.anchor = null;
        }

        // Moves the cursor back to where the typed line begins and clears from there on.
        erase() {
            const buffer = this.term.buffer.active;
            const marker = this.anchor && this.anchor.marker;
            let row = marker && !marker.isDisposed ? marker.line - buffer.baseY : -1;
            let col = this.anchor ? this.anchor.col : 0;
            if (col >= this.term.cols) {   // the line began in the next row's first cell
                row += 1;
                col = 0;
            }
            if (row < 0) {
                row = 0;
                col = 0;
            }
            if (row >= this.term.rows) return "";
            return `\x1b[${row + 1};${col + 1}H\x1b[J`;
        }
    }

    // Keys and pasted text as onData gives them, cut into single keys: escape sequences whole,
    // every other character on its own.
    const KEYS = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1bO[\s\S]|\x1b[\s\S]?|[\s\S]/gu;
    const UP = new Set(["\x1b[A", "\x1bOA"]);
    const DOWN = new Set(["\x1b[B", "\x1bOB"]);

    // Line mode: the console edits the line and sends it whole on Enter, keeping earlier lines.
    class LineEditor {
        constructor(screen, send) {
            this.screen = screen;
            this.send = send;
            this.history = [];
            this.index = 0;          // into history; history.length stands for the draft
            this.draft = "";
        }

        input(data) {
            for (const key of data.match(KEYS) || []) this.key(key);
        }

        key(key) {
            const line = this.screen.line;
            if (key === "\r" || key === "\n") {
                if (line && line !== this.history[this.history.length - 1]) this.history.push(line);
                this.index = this.history.length;
                this.send(`${line}\r`);
                this.screen.endLine();
            } else if (key === "\x03") {
                this.index = this.history.length;
                this.send("\x03");
                this.screen.endLine("^C");
            } else if (key === "\x7f" || key === "\b") {
                this.screen.setLine(Array.from(line).slice(0, -1).join(""));
            } else if (key === "\x15") {   // Ctrl+U
                this.screen.setLine("");
            } else if (UP.has(key)) {
                if (this.index === 0) return;
                if (this.index === this.history.length) this.draft = line;
                this.index -= 1;
                this.screen.setLine(this.history[this.index]);
            } else if (DOWN.has(key)) {
                if (this.index >= this.history.length) return;
                this.index += 1;
                this.screen.setLine(this.index === this.history.length ? this.draft : this.history[this.index]);
            } else if (key >= " " && key !== "\x7f" && key[0] !== "\x1b") {
                this.screen.setLine(line + key);
            }
        }
    }

    // Raw mode echo: printable characters as typed, Enter as a line end, Backspace as a rub-out.
    function echoRaw(screen, data) {
        for (const key of data.match(KEYS) || []) {
            if (key === "\r") screen.endLine();
            else if (key === "\x7f" || key === "\b") screen.text("\b \b");
            else if (key >= " " && key[0] !== "\x1b") screen.text(key);
        }
    }

    // ----- copy

    async function copyText(text, refocus) {
        try {
            await navigator.clipboard.writeText(text);
        } catch {
            // Without the clipboard API (a page not served from a secure origin) the copy
            // command of a selected text field still works while a key or click is handled.
            const field = document.createElement("textarea");
            field.value = text;
            document.body.append(field);
            field.select();
            document.execCommand("copy");
            field.remove();
            refocus();
        }
    }

    // ----- scrollback search

    // Every match is marked, the current one brighter; the scroll bar's ruler shows where they are.
    const MATCHES = {
        matchBackground: "#5c5c00",
        matchBorder: "#c8c800",
        matchOverviewRuler: "#c8c800",
        activeMatchBackground: "#3c44b3",
        activeMatchBorder: "#ffffff",
        activeMatchColorOverviewRuler: "#ffffff",
    };

    function searchButton(className, label, title, symbol) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = className;
        button.title = title;
        button.setAttribute("aria-label", label);
        button.textContent = symbol;
        return button;
    }

    // A small box over the terminal's top right corner: Enter finds the next match (further up
    // the scrollback), Shift+Enter the previous one, Esc closes the box and clears the marks.
    class SearchBox {
        constructor(term, host) {
            this.term = term;
            this.addon = new SearchAddon.SearchAddon();
            term.loadAddon(this.addon);
            this.box = document.createElement("div");
            this.box.className = "search";
            this.box.setAttribute("role", "search");
            this.box.hidden = true;
            this.field = document.createElement("input");
            this.field.type = "search";
            this.field.placeholder = "Search";
            this.field.spellcheck = false;
            this.field.setAttribute("aria-label", "Search the scrollback");
            this.count = document.createElement("span");
            this.count.className = "search-count";
            this.count.setAttribute("aria-live", "polite");
            const previous = searchButton("search-previous", "Previous match", "Previous match (Shift+Enter)", "\u2191");
            const next = searchButton("search-next", "Next match", "Next match (Enter)", "\u2193");
            const close = searchButton("search-close", "Close the search", "Close (Esc)", "\u2715");
            this.box.append(this.field, this.count, previous, next, close);
            host.append(this.box);

            this.field.addEventListener("input", () => this.find("next", true));
            this.field.addEventListener("keydown", (event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                this.find(event.shiftKey ? "previous" : "next");
            });
            this.box.addEventListener("keydown", (event) => {
                if (event.key !== "Escape") return;
                event.preventDefault();
                this.close();
            });
            previous.addEventListener("click", () => this.find("previous"));
            next.addEventListener("click", () => this.find("next"));
            close.addEventListener("click", () => this.close());
            this.addon.onDidChangeResults(({ resultIndex, resultCount }) => {
                if (resultCount === 0) this.count.textContent = "No match";
                else if (resultIndex < 0) this.count.textContent = `${resultCount}+ matches`;
                else this.count.textContent = `${resultIndex + 1} of ${resultCount}`;
            });
        }

        get isOpen() {
            return !this.box.hidden;
        }

        // Opens the box with the selected text, when a part of one line is selected.
        open() {
            const selected = this.term.getSelection();
            if (selected && !selected.includes("\n")) this.field.value = selected;
            this.box.hidden = false;
            this.field.focus();
            this.field.select();
            if (this.field.value) this.find("next", true);
        }

        find(direction, incremental = false) {
            const text = this.field.value;
            if (!text) {
                this.addon.clearDecorations();
                this.count.textContent = "";
                return;
            }
            const options = { decorations: MATCHES, incremental };
            if (direction === "next") this.addon.findNext(text, options);
            else this.addon.findPrevious(text, options);
        }

        close() {
            this.box.hidden = true;
            this.addon.clearDecorations();
            this.term.clearSelection();
            this.term.focus();
        }
    }

    // ----- the console

    const NOTE_PALETTE = 12;          // NOTE's colour as a palette index
    const NOTE_MARK = "[page] ";

    function isNote(line) {
        const cell = line.getCell(0);
        return Boolean(cell && cell.isFgPalette() && cell.getFgColor() === NOTE_PALETTE);
    }

    const THEME = {
        background: "#000000",
        foreground: "#e6e6e6",
        cursor: "#8a90e6",
        cursorAccent: "#000000",
        selectionBackground: "#3c44b3",
        brightBlue: "#8a90e6",
    };

    // Every console's terminal is fitted to its element when that element changes size, and at
    // no other time: one observer for all of them.
    const fitted = new Map();   // element -> Console
    const resizes = new ResizeObserver((entries) => {
        for (const entry of entries) {
            const owner = fitted.get(entry.target);
            if (owner) owner.fit();
        }
    });

    // options:
    //   element     where the terminal goes (and the search box, over its top right corner)
    //   target      the controller, as controllerFromUrl gives it, or null
    //   socketPath  the path of the WebSocket URL (default: the page's own path)
    //   fontSize    in CSS pixels
    //   onState     called with (kind, text, cause) on every change: kind is "connecting",
    //               "login", "live" or "closed", text what to show, cause (when closed) why it
    //               ended in a few words
    //   onText      called with every text that comes from the controller
    //   onWatchers  called with the names of those who watch the session, whenever they change
    //   tabTo       where Tab in line mode moves the focus (default: the browser's next element)
    class Console {
        constructor({ element, target, socketPath = location.pathname, fontSize = 15,
                      onState = () => {}, onText = () => {}, onWatchers = () => {}, tabTo = null }) {
            this.element = element;
            this.target = target;
            this.socketPath = socketPath;
            this.onState = onState;
            this.onText = onText;
            this.onWatchers = onWatchers;
            this.tabTo = tabTo;
            this.raw = false;
            this.session = null;
            this.unsaved = false;   // controller text has come since the last save
            this.startedAt = null;  // when the first session began
            this.state = { kind: "closed", text: "", cause: "" };
            this.term = new Terminal({
                scrollback: SCROLLBACK_LINES,
                convertEol: true,
                cursorBlink: true,
                fontFamily: 'Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace',
                fontSize,
                ignoreBracketedPasteMode: true,
                rightClickSelectsWord: false,
                allowProposedApi: true,   // the search marks are decorations
                theme: THEME,
            });
            this.fitAddon = new FitAddon.FitAddon();
            this.term.loadAddon(this.fitAddon);
            this.term.open(element);
            this.search = new SearchBox(this.term, element);
            this.screen = new Screen(this.term);
            this.editor = new LineEditor(this.screen, (text) => this.send(text));
            this.term.onData((data) => this.input(data));
            this.term.attachCustomKeyEventHandler((event) => this.terminalKey(event));
            element.addEventListener("keydown", (event) => this.searchKey(event), true);
            element.addEventListener("contextmenu", (event) => this.contextMenu(event), true);
            fitted.set(element, this);
            resizes.observe(element);
            this.fit();
        }

        fit() {
            if (this.element.clientWidth && this.element.clientHeight) this.fitAddon.fit();
        }

        setFontSize(size) {
            this.term.options.fontSize = size;
            this.fit();
        }

        focus() {
            this.term.focus();
        }

        // Ends the session without a word (the terminal goes away with it) and frees the terminal.
        dispose() {
            if (this.session) {
                const ws = this.session.ws;
                ws.onopen = ws.onmessage = ws.onclose = null;
            }
            this.disconnect();
            resizes.unobserve(this.element);
            fitted.delete(this.element);
            this.term.dispose();
        }

        // ----- the session

        live() {
            return this.session !== null && !this.session.closed;
        }

        // The WebSocket is open: what is sent now goes out at once.
        connected() {
            return this.live() && this.session.opened;
        }

        setState(kind, text, cause = "") {
            this.state = { kind, text, cause };
            this.onState(kind, text, cause);
        }

        send(text) {
            const s = this.session;
            if (!this.live()) return;
            if (s.ws.readyState === WebSocket.CONNECTING) {
                s.outbox.push(text);
                return;
            }
            if (s.unansweredSince === null) {
                s.unansweredSince = Date.now();
                s.unansweredInput = inputName(text, this.raw);
            }
            s.ws.send(text);
        }

        connect() {
            const target = this.target;
            if (!this.startedAt) this.startedAt = new Date();
            const s = {
                target,
                ws: new WebSocket(socketUrl(target, this.socketPath, this.term)),
                opened: false,
                closed: false,
                gotText: false,
                byUser: false,
                unansweredSince: null,
                unansweredInput: "",
                outbox: [],
            };
            this.session = s;
            s.ws.binaryType = "arraybuffer";
            this.setState("connecting", `Connecting to ${target.label}`);
            this.screen.note(`Connecting to ${target.label}`);

            s.ws.onopen = () => {
                s.opened = true;
                this.setState("login", "Waiting for the controller's console");
                for (const text of s.outbox.splice(0)) this.send(text);
            };
            s.ws.onmessage = (event) => {
                if (typeof event.data !== "string") {
                    this.watchersNotice(event.data);
                    return;
                }
                const text = event.data;
                s.unansweredSince = null;
                this.unsaved = true;
                this.onText(text);
                if (!s.gotText) {
                    s.gotText = true;
                    this.setState("live", "Connected");
                }
                this.screen.text(text);
            };
            s.ws.onclose = (event) => {
                s.closed = true;
                this.onWatchers([]);
                const { cause, text } = closeReason(s, event.code, Date.now());
                this.setState("closed", text, cause);
                this.screen.note(`${text} Press Enter to reconnect.`);
            };
        }

        // The service's notice of who watches the session; a message that is not one is ignored.
        watchersNotice(data) {
            try {
                const notice = JSON.parse(new TextDecoder().decode(new Uint8Array(data)));
                if (Array.isArray(notice.watchers)) this.onWatchers(notice.watchers.map(String));
            } catch (error) {
                // not a notice this page knows
            }
        }

        disconnect() {
            if (!this.live()) return;
            this.session.byUser = true;
            this.session.ws.close(1000);
        }

        // ----- typing

        setRaw(on) {
            this.raw = on;
            this.screen.setLine("");
        }

        setEcho(on) {
            this.screen.setEcho(on);
        }

        // Keys and pasted text from the terminal. Enter after the end starts a new session.
        input(data) {
            if (!this.target) return;
            if (!this.live()) {
                if (data === "\r") this.connect();
                return;
            }
            if (this.raw) {
                this.send(data);
                if (this.screen.echo) echoRaw(this.screen, data);
            } else {
                this.editor.input(data);
            }
        }

        // Ctrl+C from a button: sent at once, and in line mode the typed line is dropped.
        interrupt() {
            if (this.raw) this.send("\x03");
            else this.editor.key("\x03");
        }

        // A whole line from elsewhere (the fleet page's common input), sent with CR and shown as
        // if typed here; a line being typed here stays where it was.
        sendLine(line) {
            if (this.raw) {
                this.input(`${line}\r`);
                return;
            }
            const typed = this.screen.line;
            this.screen.setLine(line);
            this.editor.key("\r");
            this.screen.setLine(typed);
        }

        // ----- keys, copy, paste, search

        terminalKey(event) {
            if (event.type !== "keydown") return true;
            const ctrlShift = event.ctrlKey && event.shiftKey && !event.altKey;
            if (ctrlShift && event.code === "KeyC") {
                event.preventDefault();
                this.copySelection();
                return false;
            }
            // The browser's own paste reaches the terminal as a paste event, which needs no
            // permission and works on any origin.
            if (ctrlShift && event.code === "KeyV") return false;
            // Tab leaves the terminal in line mode, where it has no use; Shift+Tab always does.
            if (event.key === "Tab" && !event.shiftKey && !this.raw && this.tabTo) {
                event.preventDefault();
                this.tabTo.focus();
                return false;
            }
            if (event.key === "Tab" && (event.shiftKey || !this.raw)) return false;
            return true;
        }

        // Ctrl+Shift+F anywhere in the console, the search box included, opens the search.
        searchKey(event) {
            if (!(event.ctrlKey && event.shiftKey && !event.altKey && event.code === "KeyF")) return;
            event.preventDefault();
            event.stopPropagation();
            this.openSearch();
        }

        openSearch() {
            this.search.open();
        }

        copySelection() {
            const text = this.term.getSelection();
            if (text) copyText(text, () => this.term.focus());
        }

        // Right-click copies a selection, or else pastes; where the page may not read the
        // clipboard, the browser's own menu (with Paste) opens instead.
        contextMenu(event) {
            if (!this.term.element.contains(event.target)) return;
            if (this.term.hasSelection()) {
                event.preventDefault();
                this.copySelection();
                this.term.clearSelection();
            } else if (navigator.clipboard && navigator.clipboard.readText) {
                event.preventDefault();
                navigator.clipboard.readText().then((text) => this.term.paste(text), () => {});
            }
            this.term.focus();
        }

        // Downloads the session's text as K1-WHAT-DATE-TIME.log, after header if one is given
        // (then with the console's own lines marked); the console has nothing unsaved after it.
        save(what, header = "") {
            download(what, header + this.text({ markNotes: header !== "" }));
            this.unsaved = false;
        }

        // The session's text as a technician would save it: wrapped rows joined, CR LF line ends.
        // With markNotes, the console's own lines (its notes, drawn in their colour) begin with
        // NOTE_MARK, so that nobody takes them for the controller's.
        text({ markNotes = false } = {}) {
            const buffer = this.term.buffer.active;
            const lines = [];
            for (let i = 0; i < buffer.length; i++) {
                const line = buffer.getLine(i);
                const next = buffer.getLine(i + 1);
                const text = line.translateToString(!(next && next.isWrapped));
                if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
                else lines.push(markNotes && isNote(line) ? NOTE_MARK + text : text);
            }
            while (lines.length && lines[lines.length - 1] === "") lines.pop();
            return lines.map((l) => `${l}\r\n`).join("");
        }
    }

    return { Console, controllerFromUrl, warnBeforeLeaving, NOTE_MARK };
})();

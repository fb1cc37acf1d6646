// The K1 console page: a terminal joined to the service's WebSocket console session.
//
// The page reads the controller from its own URL (?ip=ADDRESS or ?cam5=MAC), opens the WebSocket
// on the same host and port (the service checks Origin against Host), shows every text message
// and sends what the technician types. The service asks the controller not to echo, so in line
// mode the page echoes and edits the current line itself and sends it whole, ending in CR, on
// Enter; raw mode sends every key at once. The service ends every session with close status 1000
// and no reason text, so the page works the reason out from what it saw of the session.
"use strict";

(() => {
    const ANSWER_TIMEOUT_MS = 5000;   // the service ends a session whose input stays unanswered this long
    const SCROLLBACK_LINES = 10000;
    const NOTE = "\x1b[94m";          // bright blue, for the page's own lines in the terminal
    const PLAIN = "\x1b[0m";

    // ----- the controller named in the URL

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

    function socketUrl(target) {
        const scheme = location.protocol === "https:" ? "wss:" : "ws:";
        return `${scheme}//${location.host}${location.pathname}?${target.key}=${encodeURIComponent(target.value)}`;
    }

    // Why a session ended. The close frame always says 1000, so this reads the session's history:
    // a close about 5 s after an input that got no output is the service's answer timeout; a close
    // before any console text means the service never got a console; anything else came from the
    // controller's side.
    function closeReason(session, code, now) {
        if (session.byUser) return "Disconnected.";
        if (!session.opened) return "Could not reach the service.";
        if (code !== 1000) return `The connection to the service broke (code ${code}).`;
        const waited = session.unansweredSince === null ? 0 : now - session.unansweredSince;
        if (waited >= ANSWER_TIMEOUT_MS - 500 && waited <= ANSWER_TIMEOUT_MS + 2000) {
            return session.gotText
                ? "No answer within 5 seconds: the service ended the session."
                : "No answer within 5 seconds (the login did not finish): the service ended the session.";
        }
        if (!session.gotText) {
            return session.target.key === "cam5"
                ? "Could not find or connect to the controller."
                : "Could not connect to the controller.";
        }
        return "Closed by the controller.";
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

        note(message) {
            this.text(`${this.started ? "\r\n" : ""}${NOTE}-- ${message} --${PLAIN}\r\n`);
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

    // Line mode: the page edits the line and sends it whole on Enter, keeping earlier lines.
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

    // ----- the page

    const el = (id) => document.getElementById(id);
    const stateEl = el("state");
    const connectButton = el("connect");
    const rawBox = el("raw");
    const echoBox = el("echo");
    const target = controllerFromUrl(location.search);

    const narrow = window.matchMedia("(max-width: 600px)");
    const term = new Terminal({
        scrollback: SCROLLBACK_LINES,
        convertEol: true,
        cursorBlink: true,
        fontFamily: 'Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace',
        fontSize: narrow.matches ? 12 : 15,
        ignoreBracketedPasteMode: true,
        rightClickSelectsWord: false,
        theme: {
            background: "#000000",
            foreground: "#e6e6e6",
            cursor: "#8a90e6",
            cursorAccent: "#000000",
            selectionBackground: "#3c44b3",
            brightBlue: "#8a90e6",
        },
    });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(el("terminal"));
    fit.fit();
    new ResizeObserver(() => fit.fit()).observe(el("terminal"));
    narrow.addEventListener("change", () => {
        term.options.fontSize = narrow.matches ? 12 : 15;
        fit.fit();
    });

    const screen = new Screen(term);
    let session = null;

    function live() {
        return session !== null && !session.closed;
    }

    function setState(kind, text) {
        stateEl.textContent = text;
        stateEl.dataset.state = kind;
        const where = target ? target.label : "no controller";
        document.title = kind === "closed" ? `${where} (ended) - K1 console` : `${where} - K1 console`;
    }

    function sendToController(text) {
        const s = session;
        if (!live()) return;
        if (s.ws.readyState === WebSocket.CONNECTING) {
            s.outbox.push(text);
            return;
        }
        if (s.unansweredSince === null) s.unansweredSince = Date.now();
        s.ws.send(text);
    }

    function connect() {
        const s = {
            target,
            ws: new WebSocket(socketUrl(target)),
            opened: false,
            closed: false,
            gotText: false,
            byUser: false,
            unansweredSince: null,
            outbox: [],
            decoder: new TextDecoder(),
        };
        session = s;
        s.ws.binaryType = "arraybuffer";
        setState("connecting", `Connecting to ${target.label}`);
        screen.note(`Connecting to ${target.label}`);
        connectButton.textContent = "Disconnect";
        connectButton.disabled = false;

        s.ws.onopen = () => {
            s.opened = true;
            setState("login", "Waiting for the controller's console");
            for (const text of s.outbox.splice(0)) sendToController(text);
        };
        s.ws.onmessage = (event) => {
            const text = typeof event.data === "string"
                ? event.data
                : s.decoder.decode(new Uint8Array(event.data), { stream: true });
            s.unansweredSince = null;
            if (!s.gotText) {
                s.gotText = true;
                setState("live", "Connected");
            }
            screen.text(text);
        };
        s.ws.onclose = (event) => {
            s.closed = true;
            const reason = closeReason(s, event.code, Date.now());
            setState("closed", reason);
            screen.note(`${reason} Press Enter to reconnect.`);
            connectButton.textContent = "Reconnect";
        };
    }

    function disconnect() {
        if (!live()) return;
        session.byUser = true;
        session.ws.close(1000);
    }

    const editor = new LineEditor(screen, sendToController);

    term.onData((data) => {
        if (!target) return;
        if (!live()) {
            if (data === "\r") connect();
            return;
        }
        if (rawBox.checked) {
            sendToController(data);
            if (echoBox.checked) echoRaw(screen, data);
        } else {
            editor.input(data);
        }
    });

    // ----- copy and paste

    async function copySelection() {
        const text = term.getSelection();
        if (!text) return;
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
            term.focus();
        }
    }

    term.attachCustomKeyEventHandler((event) => {
        if (event.type !== "keydown") return true;
        const ctrlShift = event.ctrlKey && event.shiftKey && !event.altKey;
        if (ctrlShift && event.code === "KeyC") {
            event.preventDefault();
            copySelection();
            return false;
        }
        // The browser's own paste reaches the terminal as a paste event, which needs no
        // permission and works on any origin.
        if (ctrlShift && event.code === "KeyV") return false;
        // Tab leaves the terminal in line mode, where it has no use; Shift+Tab always does.
        if (event.key === "Tab" && (event.shiftKey || !rawBox.checked)) return false;
        return true;
    });

    // Right-click copies a selection, or else pastes; where the page may not read the
    // clipboard, the browser's own menu (with Paste) opens instead.
    el("terminal").addEventListener("contextmenu", (event) => {
        if (term.hasSelection()) {
            event.preventDefault();
            copySelection();
            term.clearSelection();
        } else if (navigator.clipboard && navigator.clipboard.readText) {
            event.preventDefault();
            navigator.clipboard.readText().then((text) => term.paste(text), () => {});
        }
        term.focus();
    }, true);

    // ----- the session's text as a file

    function sessionText() {
        const buffer = term.buffer.active;
        const lines = [];
        for (let i = 0; i < buffer.length; i++) {
            const line = buffer.getLine(i);
            const next = buffer.getLine(i + 1);
            const text = line.translateToString(!(next && next.isWrapped));
            if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
            else lines.push(text);
        }
        while (lines.length && lines[lines.length - 1] === "") lines.pop();
        return lines.map((l) => `${l}\r\n`).join("");
    }

    function saveLog() {
        const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, "").replace("T", "-");
        const name = `K1-${(target ? target.value : "console").replace(/[^0-9A-Za-z.]+/g, "-")}-${stamp}.log`;
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob([sessionText()], { type: "text/plain" }));
        link.download = name;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }

    // ----- the toolbar

    connectButton.addEventListener("click", () => {
        if (live()) disconnect();
        else connect();
        term.focus();
    });
    el("ctrl-c").addEventListener("click", () => {
        if (rawBox.checked) sendToController("\x03");
        else editor.key("\x03");
        term.focus();
    });
    rawBox.addEventListener("change", () => {
        screen.setLine("");
        term.focus();
    });
    echoBox.addEventListener("change", () => {
        screen.setEcho(echoBox.checked);
        term.focus();
    });
    el("save").addEventListener("click", saveLog);

    if (target) {
        el("target").textContent = target.label;
        connect();
    } else {
        el("target").textContent = "no controller";
        setState("closed", "No controller given: open this page as /K1/?ip=ADDRESS or /K1/?cam5=MAC.");
    }
    term.focus();
})();

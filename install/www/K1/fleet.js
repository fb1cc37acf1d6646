// The fleet page: the K1 controllers of the service's controller list (/controllers.json), each
// with a check box, and one console (console-core.js, the same as the K1 page's) per selected
// controller in a grid, in address order. One input line sends what is typed to every connected
// console that takes the common line; each console also takes keys of its own and has the K1
// page's tools. A console that fails or ends says so in its own bar and leaves the others be.
// Nothing is lost by accident: leaving the page asks while a console is connected, titles open a
// new tab, and a console with unsaved text asks before it closes.
"use strict";

(() => {
    const { Console, warnBeforeLeaving, NOTE_MARK } = window.VelmoConsole;
    const { chooseColumns } = window.VelmoFleetLayout;
    const { shortcutFor } = window.VelmoFleetKeys;
    const memory = window.VelmoFleetMemory;
    const el = (id) => document.getElementById(id);
    const FONT_SIZE = 12;   // sixteen consoles of 60 columns side by side in four on a full-HD screen
    const SOCKET_PATH = new URL("./", location.href).pathname;   // the K1 page's own path

    const list = el("controllers");
    const listState = el("list-state");
    const grid = el("grid");
    const template = el("console-template");
    const lineField = el("all-line");
    const sendState = el("send-state");

    const known = new Map();      // address -> { serial, box }: the controllers listed
    const open = new Map();       // address -> { panel, view, common }: the grid, a Console per panel
    let firstList = true;


    // ----- the controller list

    // IPv4 addresses in numeric order, for a panel's place in the grid.
    const addressKey = (addr) => addr.split(".").map((n) => n.padStart(3, "0")).join(".");

    // The controllers with a console in the service's controller list (/controllers.json, the
    // list page's survey as data, already in address order), as { addr, serial }.
    const consoleRows = (controllers) =>
        controllers.filter((c) => c.console).map((c) => ({ addr: c.ip, serial: c.serial }));

    function listItem({ addr, serial }, checked) {
        const item = document.createElement("li");
        const label = document.createElement("label");
        const box = document.createElement("input");
        box.type = "checkbox";
        box.value = addr;
        box.checked = checked;
        const addrText = document.createElement("span");
        addrText.className = "addr";
        addrText.textContent = addr;
        const serialText = document.createElement("span");
        serialText.className = "serial";
        serialText.textContent = serial;
        label.append(box, " ", addrText, " ", serialText);
        item.append(label);
        return { item, box };
    }

    // Runs the survey again (the controller list does one per request) and shows its K1 rows; a
    // controller keeps its check mark across surveys, and the first survey ticks the consoles
    // that were open when this browser last left the page (none on the first visit).
    async function loadList() {
        listState.textContent = "Searching the networks\u2026";
        el("refresh").disabled = true;
        try {
            const answer = await fetch("/controllers.json", { cache: "no-store" });
            if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
            const rows = consoleRows(await answer.json());
            const checked = firstList
                ? new Set(memory.opened.get())
                : new Set([...known].filter(([, c]) => c.box.checked).map(([a]) => a));
            known.clear();
            list.replaceChildren();
            for (const row of rows) {
                const { item, box } = listItem(row, checked.has(row.addr) || open.has(row.addr));
                known.set(row.addr, { serial: row.serial, box });
                list.append(item);
            }
            firstList = false;
            listState.textContent = rows.length === 0
                ? "No K1 controller answered the survey."
                : `${rows.length} K1 controller${rows.length === 1 ? "" : "s"} found.`;
        } catch (err) {
            listState.textContent = `Could not read the controller list (${err.message}).`;
        } finally {
            el("refresh").disabled = false;
        }
    }

    function selectAll(on) {
        for (const { box } of known.values()) box.checked = on;
    }

    // Named selections, kept in this browser: saving one keeps the ticked addresses under a name
    // the user gives; choosing one ticks exactly its controllers (Open selected opens them).
    function listSelections(chosen = "") {
        const picker = el("selections");
        const names = Object.keys(memory.selections.get()).sort();
        picker.replaceChildren(new Option("\u2013", ""), ...names.map((n) => new Option(n, n)));
        picker.value = names.includes(chosen) ? chosen : "";
    }

    function saveSelection() {
        const ticked = [...known].filter(([, c]) => c.box.checked).map(([a]) => a);
        const name = (window.prompt(`A name for this selection of ${ticked.length} controller${ticked.length === 1 ? "" : "s"}`,
                                    el("selections").value) || "").trim();
        if (!name) return;
        const saved = memory.selections.get();
        saved[name] = ticked;
        memory.selections.set(saved);
        listSelections(name);
    }

    function tickSelection(name) {
        const addrs = new Set(memory.selections.get()[name] || []);
        if (!name) return;
        for (const [addr, { box }] of known) box.checked = addrs.has(addr);
    }

    // ----- the grid

    // The summary: how many consoles, how many connected, how many ended and why.
    function summarize() {
        const states = [...open.values()].map((c) => c.view.state);
        const live = states.filter((s) => s.kind === "live").length;
        const ended = states.filter((s) => s.kind === "closed");
        const causes = new Map();
        for (const { cause } of ended) causes.set(cause, (causes.get(cause) || 0) + 1);
        const why = [...causes].map(([cause, n]) => `${n} ${cause}`).join(", ");
        const text = states.length === 0
            ? "No console open"
            : `${states.length} console${states.length === 1 ? "" : "s"}: ${live} connected` +
              (ended.length ? `, ${ended.length} ended (${why})` : "");
        const summary = el("summary");
        summary.textContent = text;
        summary.title = text;
        document.title = `${text} - K1 fleet`;
        el("reconnect-ended").disabled = ended.length === 0;
        el("save-all").disabled = states.length === 0;
        if (el("picker").hidden) showPicker(false);
    }

    const MARKS = { live: "\u25cf", connecting: "\u25d0", login: "\u25d0", closed: "\u25cb" };
    const MARK_WORDS = { live: "connected", connecting: "connecting", login: "connecting", closed: "ended" };

    // A console's label: the name given to it in this browser, or else the host name of its last
    // prompt (the text before ">" or "#").
    function showLabel(entry) {
        const given = memory.names.get()[entry.addr];
        const button = entry.panel.querySelector(".label");
        button.textContent = given || entry.prompt || "name\u2026";
        button.classList.toggle("unnamed", !given && !entry.prompt);
        button.setAttribute("aria-label", `Name of ${entry.addr}: ${given || entry.prompt || "none"}; change it`);
    }

    const PROMPT = /(?:^|[\r\n])\s*([^\s>#]{1,40})[>#] ?$/;

    function watchPrompt(entry, text) {
        entry.tail = (entry.tail + text).slice(-200);
        const found = PROMPT.exec(entry.tail);
        if (found && found[1] !== entry.prompt) {
            entry.prompt = found[1];
            showLabel(entry);
        }
    }

    function rename(entry) {
        const names = memory.names.get();
        const given = window.prompt(`A name for the console of ${entry.addr} (empty: the prompt's host name)`,
                                    names[entry.addr] || entry.prompt || "");
        if (given === null) return;
        if (given.trim()) names[entry.addr] = given.trim();
        else delete names[entry.addr];
        memory.names.set(names);
        showLabel(entry);
    }

    // The panel goes where address order puts it, before the first console with a later address.
    function place(panel, addr) {
        const later = [...grid.children].find((p) => addressKey(p.dataset.addr) > addressKey(addr));
        grid.insertBefore(panel, later || null);
    }

    function openConsole(addr, serial) {
        const panel = template.content.firstElementChild.cloneNode(true);
        const part = (selector) => panel.querySelector(selector);
        panel.dataset.addr = addr;
        panel.setAttribute("aria-label", `Console of ${addr}`);
        part(".console-title").textContent = addr;
        part(".console-title").href = `./?ip=${encodeURIComponent(addr)}`;
        part(".serial").textContent = serial;
        part(".tools").setAttribute("aria-label", `Tools of ${addr}`);
        part(".remove").setAttribute("aria-label", `Close the console of ${addr}`);
        part(".confirm").setAttribute("aria-label", `Close the console of ${addr}?`);
        part(".console-terminal").setAttribute("aria-label", `Terminal of ${addr}`);
        place(panel, addr);

        const stateText = part(".console-state");
        const connectButton = part(".connect");
        const mark = part(".mark");
        const entry = { addr, serial, panel, view: null, common: part(".common"), prompt: "", tail: "" };
        entry.view = new Console({
            element: part(".console-terminal"),
            target: { key: "ip", value: addr, label: addr },
            socketPath: SOCKET_PATH,
            fontSize: FONT_SIZE,
            onState: (kind, text) => {
                panel.dataset.state = kind;
                stateText.dataset.state = kind;
                stateText.textContent = text;
                stateText.title = text;
                stateText.setAttribute("aria-label", text);
                mark.dataset.state = kind;
                mark.textContent = MARKS[kind];
                mark.setAttribute("aria-label", MARK_WORDS[kind]);
                mark.title = MARK_WORDS[kind];
                connectButton.textContent = kind === "closed" ? "Reconnect" : "Disconnect";
                summarize();
            },
            onText: (text) => watchPrompt(entry, text),
            onWatchers: (names) => {
                const watchers = part(".console-watchers");
                watchers.hidden = names.length === 0;
                watchers.textContent = names.length ? `Watched by ${names.join(", ")}` : "";
            },
        });
        const view = entry.view;
        open.set(addr, entry);
        showLabel(entry);
        rememberOpened();
        arrange();

        connectButton.addEventListener("click", () => {
            if (view.live()) view.disconnect();
            else view.connect();
            view.focus();
        });
        part(".ctrl-c").addEventListener("click", () => {
            view.interrupt();
            view.focus();
        });
        part(".echo").addEventListener("change", (event) => {
            view.setEcho(event.target.checked);
            view.focus();
        });
        part(".raw").addEventListener("change", (event) => {
            view.setRaw(event.target.checked);
            view.focus();
        });
        entry.common.addEventListener("change", () => panel.classList.toggle("apart", !entry.common.checked));
        part(".label").addEventListener("click", () => rename(entry));
        part(".find").addEventListener("click", () => view.openSearch());
        part(".enlarge").addEventListener("click", () => enlarge(addr));
        const toolsToggle = part(".tools-toggle");
        toolsToggle.setAttribute("aria-label", `Tools of ${addr}`);
        toolsToggle.addEventListener("click", () => showTools(entry, !panel.classList.contains("tools-open")));
        part(".tools").addEventListener("keydown", (event) => {
            if (event.key !== "Escape" || !panel.classList.contains("tools-open")) return;
            showTools(entry, false);
            toolsToggle.focus();
        });
        part(".save").addEventListener("click", () => {
            view.save(addr);
            view.focus();
        });
        part(".remove").addEventListener("click", () => askToClose(addr));
        part(".confirm-save").addEventListener("click", () => {
            view.save(addr);
            closeConsole(addr);
        });
        part(".confirm-close").addEventListener("click", () => closeConsole(addr));
        part(".confirm-keep").addEventListener("click", () => keepConsole(addr));
        part(".confirm").addEventListener("keydown", (event) => {
            if (event.key === "Escape") keepConsole(addr);
        });
        view.connect();
    }

    // Close: at once when the console's text is saved (or there is none), else the panel asks.
    function askToClose(addr) {
        const entry = open.get(addr);
        if (!entry) return;
        if (!entry.view.unsaved) {
            closeConsole(addr);
            return;
        }
        const confirm = entry.panel.querySelector(".confirm");
        confirm.hidden = false;
        confirm.querySelector(".confirm-save").focus();
    }

    function keepConsole(addr) {
        const entry = open.get(addr);
        if (!entry) return;
        entry.panel.querySelector(".confirm").hidden = true;
        const listed = known.get(addr);
        if (listed) listed.box.checked = true;
        entry.view.focus();
    }

    function closeConsole(addr) {
        const entry = open.get(addr);
        if (!entry) return;
        open.delete(addr);
        entry.view.dispose();
        entry.panel.remove();
        if (layout.enlarged === addr) layout.enlarged = null;
        arrange();
        const listed = known.get(addr);
        if (listed) listed.box.checked = false;
        rememberOpened();
        summarize();
        lineField.focus();
    }

    function rememberOpened() {
        memory.opened.set([...open.keys()]);
    }

    // The grid follows the selection: a console for every selected controller, and a request to
    // close (which asks when there is unsaved text) for every open one whose box was cleared.
    // The list then folds away, one click brings it back.
    function openSelected() {
        for (const [addr, { serial, box }] of known) {
            if (box.checked && !open.has(addr)) openConsole(addr, serial);
        }
        for (const [addr, { box }] of known) {
            if (!box.checked) askToClose(addr);
        }
        summarize();
        if (open.size) showPicker(false);
        if (!document.querySelector(".confirm:not([hidden])")) lineField.focus();
    }

    function showPicker(on) {
        el("picker").hidden = !on;
        const toggle = el("picker-toggle");
        toggle.setAttribute("aria-expanded", String(on));
        toggle.textContent = on ? "Hide the list" : `Choose controllers (${open.size} open)`;
    }

    // ----- the grid's size

    // The grid fills the window under the parts above it: its columns are the user's choice or
    // the ones that suit the window (fleet-layout.js), its rows share its height; or one console
    // fills all of it (enlarged), the others keep their sessions out of sight.
    const layout = { columns: memory.columns.get(), enlarged: null };
    const ROOMY = { width: 600, height: 420 };   // as fleet.css's container query: tools in the bar
    const GAP = 6;   // as fleet.css's .grid gap
    const MIN_PANEL_HEIGHT = 200;

    // A panel's own parts around its terminal, in pixels, as fleet.css draws them.
    function frameOf(panel) {
        const roomy = panel.width >= ROOMY.width && panel.height >= ROOMY.height;
        return { across: 4 + 4 + 14, down: 4 + 2 + (roomy ? 64 : 30) };
    }

    // The terminal's character cell at the console font, measured once.
    let cellSize = null;
    function cell() {
        if (cellSize) return cellSize;
        const probe = document.createElement("span");
        probe.textContent = "W".repeat(40);
        probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre;line-height:normal;" +
            `font-family:Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace;font-size:${FONT_SIZE}px`;
        document.body.append(probe);
        const box = probe.getBoundingClientRect();
        probe.remove();
        cellSize = { width: box.width / 40, height: Math.ceil(box.height) };
        return cellSize;
    }

    function arrange() {
        const style = getComputedStyle(grid);
        const inner = {
            width: grid.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
            height: grid.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
            gap: GAP,
            minHeight: MIN_PANEL_HEIGHT,
        };
        grid.classList.toggle("one", layout.enlarged !== null);
        for (const entry of open.values()) {
            const on = entry.addr === layout.enlarged;
            entry.panel.classList.toggle("enlarged", on);
            const button = entry.panel.querySelector(".enlarge");
            button.textContent = on ? "Back to the grid" : "Enlarge";
        }
        const count = layout.enlarged === null ? open.size : 1;
        const columns = layout.enlarged !== null ? 1
            : layout.columns === "auto" ? chooseColumns(inner, count, frameOf, cell())
            : Number(layout.columns);
        const rowsOfPanels = Math.max(1, Math.ceil(count / columns));
        const height = Math.max(MIN_PANEL_HEIGHT, (inner.height - GAP * (rowsOfPanels - 1)) / rowsOfPanels);
        grid.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
        grid.style.gridAutoRows = `${Math.floor(height)}px`;
        grid.dataset.columns = String(columns);
    }

    // Enlarges the console of addr, or, when it is the enlarged one, goes back to the grid.
    function enlarge(addr) {
        layout.enlarged = layout.enlarged === addr ? null : addr;
        arrange();
        const entry = open.get(addr);
        if (entry) entry.view.focus();
    }

    function showTools(entry, on) {
        entry.panel.classList.toggle("tools-open", on);
        entry.panel.querySelector(".tools-toggle").setAttribute("aria-expanded", String(on));
        if (on) entry.panel.querySelector(".tools button, .tools input").focus();
    }

    // ----- keyboard shortcuts, listed in the page's footer

    // The console that has the focus, or null.
    function focusedConsole() {
        const panel = document.activeElement && document.activeElement.closest(".console");
        return panel ? open.get(panel.dataset.addr) || null : null;
    }

    function goTo(entry) {
        if (!entry) return;
        if (layout.enlarged !== null && layout.enlarged !== entry.addr) {
            layout.enlarged = entry.addr;
            arrange();
        }
        entry.panel.scrollIntoView({ block: "nearest" });
        entry.view.focus();
    }

    // Alt+1..9, Alt+PgDn / Alt+PgUp, Alt+0 and Alt+Z (fleet-keys.js), taken before the
    // terminal sees them.
    function shortcut(event) {
        const key = shortcutFor(event);
        if (!key) return;
        event.preventDefault();
        event.stopPropagation();
        const ordered = [...grid.querySelectorAll(".console")].map((p) => open.get(p.dataset.addr));
        const here = focusedConsole();
        const at = ordered.indexOf(here);
        if (key.go === "line") lineField.focus();
        else if (key.go === "console") goTo(ordered[key.index]);
        else if (key.go === "next") goTo(ordered[(at + 1) % ordered.length]);
        else if (key.go === "previous") goTo(ordered[(at < 0 ? ordered.length : at) - 1]);
        else {
            const entry = here || open.get(layout.enlarged) || ordered[0];
            if (entry) enlarge(entry.addr);
        }
    }

    // ----- Save all

    // A local time as YYYY-MM-DD HH:MM:SS with its offset from UTC.
    function localTime(date) {
        const two = (n) => String(n).padStart(2, "0");
        const offset = -date.getTimezoneOffset();
        const sign = offset < 0 ? "-" : "+";
        return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
               `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())} ` +
               `${sign}${two(Math.floor(Math.abs(offset) / 60))}${two(Math.abs(offset) % 60)}`;
    }

    // One file per console, in address order, each with a header that says whose it is.
    function saveAll() {
        for (const panel of grid.querySelectorAll(".console")) {
            const entry = open.get(panel.dataset.addr);
            const given = memory.names.get()[entry.addr];
            const header = [
                "# K1 console log",
                `# Controller: ${entry.addr} (${entry.serial})`,
                `# Label: ${given || entry.prompt || "-"}`,
                `# Started: ${entry.view.startedAt ? localTime(entry.view.startedAt) : "-"}`,
                `# Lines that begin with "${NOTE_MARK.trim()}" are the console page's own notes, not the controller's text.`,
                "", "",
            ].join("\r\n");
            entry.view.save(entry.addr, header);
        }
        sendState.textContent = `Saved the text of ${open.size} console${open.size === 1 ? "" : "s"}.`;
    }

    function reconnectEnded() {
        for (const { view } of open.values()) {
            if (!view.live()) view.connect();
        }
        lineField.focus();
    }

    // ----- the common input line

    const history = [];
    let historyIndex = 0;

    function toConnected(action, what) {
        const targets = [...open.values()].filter((c) => c.common.checked && c.view.connected());
        for (const { view } of targets) action(view);
        sendState.textContent = `${what} sent to ${targets.length} console${targets.length === 1 ? "" : "s"}.`;
    }

    el("send-all").addEventListener("submit", (event) => {
        event.preventDefault();
        const line = lineField.value;
        toConnected((view) => view.sendLine(line), line ? `"${line}"` : "Enter");
        if (line && line !== history[history.length - 1]) history.push(line);
        historyIndex = history.length;
        lineField.value = "";
    });

    // Ctrl+C with nothing selected in the field goes to every console; Up and Down recall
    // earlier lines.
    lineField.addEventListener("keydown", (event) => {
        const plainCtrl = event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;
        if (plainCtrl && event.code === "KeyC" && lineField.selectionStart === lineField.selectionEnd) {
            event.preventDefault();
            toConnected((view) => view.interrupt(), "Ctrl+C");
            lineField.value = "";
        } else if (event.key === "ArrowUp" && historyIndex > 0) {
            event.preventDefault();
            historyIndex -= 1;
            lineField.value = history[historyIndex];
        } else if (event.key === "ArrowDown" && historyIndex < history.length) {
            event.preventDefault();
            historyIndex += 1;
            lineField.value = historyIndex === history.length ? "" : history[historyIndex];
        }
    });
    el("all-ctrl-c").addEventListener("click", () => toConnected((view) => view.interrupt(), "Ctrl+C"));

    // ----- the page

    new ResizeObserver(() => arrange()).observe(grid);
    el("columns").value = String(layout.columns);
    el("columns").addEventListener("change", (event) => {
        layout.columns = event.target.value;
        memory.columns.set(layout.columns);
        arrange();
    });
    document.addEventListener("keydown", shortcut, true);
    el("select-all").addEventListener("click", () => selectAll(true));
    el("select-none").addEventListener("click", () => selectAll(false));
    el("refresh").addEventListener("click", loadList);
    el("save-selection").addEventListener("click", saveSelection);
    el("selections").addEventListener("change", (event) => tickSelection(event.target.value));
    el("open").addEventListener("click", openSelected);
    el("reconnect-ended").addEventListener("click", reconnectEnded);
    el("save-all").addEventListener("click", saveAll);
    el("picker-toggle").addEventListener("click", () => showPicker(el("picker").hidden));
    warnBeforeLeaving(() => [...open.values()].some(({ view }) => view.live()));

    summarize();
    listSelections();
    loadList();
})();

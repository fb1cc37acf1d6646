// The fleet page: the K1 controllers that the list page finds, each with a check box, and one
// console (console-core.js, the same as the K1 page's) per selected controller in a grid. One
// input line sends what is typed to every console that is connected; each console also takes
// keys of its own. A console that fails or ends says so in its own bar and leaves the others be.
"use strict";

(() => {
    const { Console } = window.VelmoConsole;
    const el = (id) => document.getElementById(id);
    const narrow = window.matchMedia("(max-width: 600px)");
    const fontSize = () => (narrow.matches ? 12 : 13);
    const SOCKET_PATH = new URL("./", location.href).pathname;   // the K1 page's own path

    const list = el("controllers");
    const listState = el("list-state");
    const grid = el("grid");
    const template = el("console-template");
    const lineField = el("all-line");
    const sendState = el("send-state");

    const known = new Map();      // address -> { serial, box }: the controllers listed
    const open = new Map();       // address -> { panel, view }: the grid, a Console per panel
    let firstList = true;

    // ----- the controller list

    // IPv4 addresses in numeric order (the survey lists them as their answers came).
    const addressKey = (addr) => addr.split(".").map((n) => n.padStart(3, "0")).join(".");
    const byAddress = (a, b) => addressKey(a.addr).localeCompare(addressKey(b.addr));

    // The K1 rows of the list page's markup, as { addr, serial }, each address once, in address
    // order. A row's type is its serial number's first two characters, as the list page decides.
    function k1Rows(html) {
        const page = new DOMParser().parseFromString(html, "text/html");
        const rows = [];
        const seen = new Set();
        for (const row of page.querySelectorAll("div.row")) {
            const addrCell = row.querySelector(".col2");
            const serialCell = row.querySelector(".col3");
            if (!addrCell || !serialCell) continue;
            const addr = addrCell.textContent.trim();
            const serial = serialCell.textContent.trim();
            if (serial.slice(0, 2) !== "K1" || !addr || seen.has(addr)) continue;
            seen.add(addr);
            rows.push({ addr, serial });
        }
        return rows.sort(byAddress);
    }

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

    // Runs the survey again (the list page does one per view) and shows its K1 rows; a
    // controller keeps its check mark across surveys, and the first survey selects them all.
    async function loadList() {
        listState.textContent = "Searching the networks\u2026";
        el("refresh").disabled = true;
        try {
            const answer = await fetch("/", { cache: "no-store" });
            if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
            const rows = k1Rows(await answer.text());
            const checked = new Set([...known].filter(([, c]) => c.box.checked).map(([a]) => a));
            known.clear();
            list.replaceChildren();
            for (const row of rows) {
                const { item, box } = listItem(row, firstList || checked.has(row.addr));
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

    // ----- the grid

    function summarize() {
        const states = [...open.values()].map((c) => c.view.state.kind);
        const live = states.filter((k) => k === "live").length;
        const ended = states.filter((k) => k === "closed").length;
        const text = states.length === 0
            ? "No console open"
            : `${states.length} console${states.length === 1 ? "" : "s"}: ${live} connected` +
              (ended ? `, ${ended} ended` : "");
        el("summary").textContent = text;
        document.title = `${text} - K1 fleet`;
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
        part(".console-terminal").setAttribute("aria-label", `Terminal of ${addr}`);
        grid.append(panel);

        const stateText = part(".console-state");
        const connectButton = part(".connect");
        const view = new Console({
            element: part(".console-terminal"),
            target: { key: "ip", value: addr, label: addr },
            socketPath: SOCKET_PATH,
            fontSize: fontSize(),
            onState: (kind, text) => {
                panel.dataset.state = kind;
                stateText.dataset.state = kind;
                stateText.textContent = text;
                connectButton.textContent = kind === "closed" ? "Reconnect" : "Disconnect";
                summarize();
            },
        });
        open.set(addr, { panel, view });

        connectButton.addEventListener("click", () => {
            if (view.live()) view.disconnect();
            else view.connect();
            view.focus();
        });
        part(".raw").addEventListener("change", (event) => {
            view.setRaw(event.target.checked);
            view.focus();
        });
        part(".find").addEventListener("click", () => view.openSearch());
        part(".remove").addEventListener("click", () => {
            closeConsole(addr);
            const entry = known.get(addr);
            if (entry) entry.box.checked = false;
            lineField.focus();
        });
        view.connect();
    }

    function closeConsole(addr) {
        const entry = open.get(addr);
        if (!entry) return;
        open.delete(addr);
        entry.view.dispose();
        entry.panel.remove();
        summarize();
    }

    // The grid follows the selection: a console for every selected controller, in the list's
    // order, and none for the others.
    function openSelected() {
        for (const [addr, { box }] of known) {
            if (!box.checked) closeConsole(addr);
        }
        for (const [addr, { serial, box }] of known) {
            if (box.checked && !open.has(addr)) openConsole(addr, serial);
        }
        summarize();
        lineField.focus();
    }

    // ----- the common input line

    const history = [];
    let historyIndex = 0;

    function toConnected(action, what) {
        const targets = [...open.values()].filter((c) => c.view.connected());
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

    narrow.addEventListener("change", () => {
        for (const { view } of open.values()) view.setFontSize(fontSize());
    });
    el("select-all").addEventListener("click", () => selectAll(true));
    el("select-none").addEventListener("click", () => selectAll(false));
    el("refresh").addEventListener("click", loadList);
    el("open").addEventListener("click", openSelected);

    summarize();
    loadList();
})();

// The K1 console page: one console (console-core.js) for the controller named in the page's URL
// (?ip=ADDRESS or ?cam5=MAC), with its tool bar and the session's text as a file.
"use strict";

(() => {
    const { Console, controllerFromUrl, warnBeforeLeaving } = window.VelmoConsole;
    const el = (id) => document.getElementById(id);
    const stateEl = el("state");
    const connectButton = el("connect");
    const rawBox = el("raw");
    const echoBox = el("echo");
    const target = controllerFromUrl(location.search);
    const narrow = window.matchMedia("(max-width: 600px)");
    const fontSize = () => (narrow.matches ? 12 : 15);

    // The state stays on one line, cut with an ellipsis; the whole text is its title and name.
    function setState(kind, text) {
        stateEl.textContent = text;
        stateEl.title = text;
        stateEl.setAttribute("aria-label", text);
        stateEl.dataset.state = kind;
        const where = target ? target.label : "no controller";
        document.title = kind === "closed" ? `${where} (ended) - K1 console` : `${where} - K1 console`;
        connectButton.textContent = kind === "closed" ? "Reconnect" : "Disconnect";
        connectButton.disabled = !target;
    }

    // Tab in line mode goes to the tool bar, as Shift+Tab does.
    // Who watches the session (an auditor may, read-only), shown while anyone does.
    const watchersEl = el("watchers");
    function showWatchers(names) {
        watchersEl.hidden = names.length === 0;
        watchersEl.textContent = names.length ? `Watched by ${names.join(", ")}` : "";
    }

    const k1 = new Console({
        element: el("terminal"), target, fontSize: fontSize(), onState: setState,
        onWatchers: showWatchers, tabTo: connectButton,
    });
    narrow.addEventListener("change", () => k1.setFontSize(fontSize()));
    warnBeforeLeaving(() => k1.live());

    // ----- the tool bar

    connectButton.addEventListener("click", () => {
        if (k1.live()) k1.disconnect();
        else k1.connect();
        k1.focus();
    });
    el("ctrl-c").addEventListener("click", () => {
        k1.interrupt();
        k1.focus();
    });
    rawBox.addEventListener("change", () => {
        k1.setRaw(rawBox.checked);
        k1.focus();
    });
    echoBox.addEventListener("change", () => {
        k1.setEcho(echoBox.checked);
        k1.focus();
    });
    el("find").addEventListener("click", () => k1.openSearch());
    el("save").addEventListener("click", () => {
        k1.save(target ? target.value : "console");
        k1.focus();
    });
    // Ctrl+Shift+F from the tool bar too; inside the terminal the console takes it itself.
    document.addEventListener("keydown", (event) => {
        if (event.ctrlKey && event.shiftKey && !event.altKey && event.code === "KeyF") {
            event.preventDefault();
            k1.openSearch();
        }
    });

    if (target) {
        el("target").textContent = target.label;
        k1.connect();
    } else {
        el("target").textContent = "no controller";
        setState("closed", "No controller given: open this page as /K1/?ip=ADDRESS or /K1/?cam5=MAC.");
    }
    k1.focus();
})();

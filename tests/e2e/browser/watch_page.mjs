// Watching and the records in chromium over https, as a supervisor and a technician use them:
// the technician's console page (operator), and an auditor who opens the running session from
// the records page with Watch. The watcher sees each line the technician's page shows within a
// second, the technician's page says who watches, keys typed on the watch page reach nothing,
// and the end is told to both; the technician may not read the records (403). Then the auditor replays the record and downloads it; the console
// text the technician's page was sent is saved beside it, for the test to compare with what
// Debian's asciinema prints of the download.
//
// Runs inside a client host of a test LAN that test_watch_browser.py has set up. What the LAN
// holds comes in VELMO_BROWSER_CASE (JSON):
//   console     the technician's console page URL
//   records     the records page URL
//   operator    [name, password] of an operator
//   auditor     [name, password] of an auditor
//   k1Record    the file where the simulator records every byte it receives
//   download    where to save the downloaded record
//   shown       where to save the console text the technician's page was sent
// Each step prints "ok - <step>"; the first failure saves watch-failure.png and ends the run
// with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { launchChromium } from "./chromium.mjs";
import { ARTIFACTS, stepRunner, terminalRows, until, watchScriptErrors } from "./steps.mjs";

const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const credentials = ([username, password]) => ({ username, password });

const technician = await launchChromium({ viewport: { width: 1100, height: 700 },
                                          httpCredentials: credentials(CASE.operator) });
const supervisor = await launchChromium({ viewport: { width: 1100, height: 700 },
                                          httpCredentials: credentials(CASE.auditor),
                                          acceptDownloads: true });
const errors = [...[technician, supervisor].map((b) => watchScriptErrors(b.context))];
const console_ = technician.context.pages()[0] || await technician.context.newPage();
const watch = supervisor.context.pages()[0] || await supervisor.context.newPage();
let current = console_;
// The console text the technician's page is sent: its socket's text messages (a binary one is a
// notice of who watches).
let shownText = "";
console_.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
    if (typeof payload === "string") shownText += payload;
}));

const { step, finish } = stepRunner({
    page: () => current,
    screenshot: "watch-failure.png",
    check: async () => assert.deepEqual(errors.flat(), []),
    close: async () => {
        await technician.close();
        await supervisor.close();
    },
});

const stateOf = (p) => p.locator("#state").textContent();

await step("the technician's console connects", async () => {
    await console_.goto(CASE.console);
    await until("Connected", async () => (await stateOf(console_)) === "Connected");
    assert.equal(await console_.locator("#watchers").isHidden(), true);
});

await step("the technician, an operator, may not read the records", async () => {
    const status = await console_.evaluate(async (url) => (await fetch(url)).status, CASE.records);
    assert.equal(status, 403);
});

await step("the records page lists the running session first, with Watch", async () => {
    current = watch;
    await watch.goto(CASE.records);
    const link = watch.locator("#records tbody tr").first().locator("a", { hasText: "Watch" });
    await link.waitFor();
    await link.click();
    await watch.waitForURL(/\/audit\/watch\.html\?record=/);
    await until("the console so far", async () => (await terminalRows(watch)).includes("Switch#"));
});

await step("the technician's page says who watches", async () => {
    current = console_;
    await until("Watched by", async () =>
        (await console_.locator("#watchers").textContent()) === `Watched by ${CASE.auditor[0]}`);
    await console_.screenshot({ path: path.join(ARTIFACTS, "watch-technician.png") });
});

await step("a line the technician types reaches the watcher within a second", async () => {
    await console_.locator("#terminal").click();
    await console_.keyboard.type("show clock");
    const typed = Date.now();
    await console_.keyboard.press("Enter");
    await until("the answer on the technician's page",
                async () => (await terminalRows(console_)).includes("show clock: done"));
    current = watch;
    await until("the line and its answer on the watch page", async () => {
        const shown = await terminalRows(watch);
        return shown.includes("show clock") && shown.includes("show clock: done");
    }, Math.max(1, typed + 1000 - Date.now()));
    console.log(`# the watcher saw it ${Date.now() - typed} ms after Enter`);
    await watch.screenshot({ path: path.join(ARTIFACTS, "watch-watcher.png") });
});

await step("keys typed on the watch page reach nothing", async () => {
    await watch.locator("#terminal").click();
    await watch.keyboard.type("reload");
    await watch.keyboard.press("Enter");
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(!fs.readFileSync(CASE.k1Record, "latin1").includes("reload"));
});

await step("the end is told to the watcher, and the technician's page forgets it", async () => {
    current = console_;
    await console_.click("#connect");
    await until("closed", async () => (await console_.locator("#state").getAttribute("data-state")) === "closed");
    assert.equal(await console_.locator("#watchers").isHidden(), true);
    current = watch;
    await until("the end on the watch page", async () =>
        /^The session ended: the technician's page or the controller closed it\.$/.test(await stateOf(watch)));
    fs.writeFileSync(CASE.shown, shownText);
});

await step("the records page replays the ended session", async () => {
    current = watch;
    await watch.goto(CASE.records);
    const row = watch.locator("#records tbody tr").first();
    await until("the session ended in the list", async () =>
        (await row.innerText()).includes("websocket and telnet disconnected"));
    await row.locator("button.replay").click();
    await until("the console text in the player", async () =>
        (await watch.locator("#player .ap-term").innerText()).includes("show clock: done"));
});

await step("the record downloads", async () => {
    const row = watch.locator("#records tbody tr").first();
    const [download] = await Promise.all([
        watch.waitForEvent("download"),
        row.locator("a[download]").click(),
    ]);
    await download.saveAs(CASE.download);
});

await finish(0);

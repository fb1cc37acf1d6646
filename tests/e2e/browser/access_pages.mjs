// Who may open a console, as chromium sees it: a page whose name was pointed at the service
// (DNS rebinding), user accounts, TLS, and both together.
//
// Runs inside a client host of a test LAN that test_access_pages.py has set up. What the LAN
// holds comes in VELMO_BROWSER_CASE (JSON):
//   mode      "rebinding": the K1 page loaded as rebind.test gets no console, by the service's
//             address and by the machine's name it does; "accounts": pages need credentials,
//             the K1 page and the fleet page work with them; "tls": https and wss with the
//             test CA trusted, and with accounts when users is given
//   service   the service's address; name: the machine's own host name
//   k1        [{addr, record}] K1 simulators; record is the file where one records every byte
//             it receives on telnet. The first is the target of the rebinding page
//   users     [[name, password], ...] the listed users (accounts on), or absent
// chromium resolves rebind.test and the machine's name to the service's address, as a rebinding
// DNS server or the LAN's own name service would. HOME holds the NSS database that trusts the
// test CA. Screenshots go to VELMO_ARTIFACTS_DIR. Each step prints "ok - <step>"; the first
// failure saves access-failure.png and ends the run with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchChromium } from "./chromium.mjs";
import { ARTIFACTS, stepRunner, terminalRows, until } from "./steps.mjs";

const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const PORT = 11101;
const REBIND = "rebind.test";
const NAME = CASE.name.toLowerCase();
const SCHEME = CASE.mode === "tls" ? "https" : "http";
const [first, second] = CASE.k1;
const users = CASE.users || [];

const origin = (host) => `${SCHEME}://${host}:${PORT}`;
const k1Page = (host, sim) => `${origin(host)}/K1/?ip=${sim.addr}`;
// A console session's URL at `base` for `sim`, with the terminal's size the page reports.
const socketUrlOf = (base, sim) => new RegExp(
    `^${`${base}/K1/?ip=${sim.addr}`.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}&cols=\\d+&rows=\\d+$`);

// One browser at a time: each with its own profile and its own settings (credentials, the NSS
// database), ended before the next starts.
let browser = null;
let page = null;

async function launch({ env = {}, ...options } = {}) {
    await browser?.close();
    browser = await launchChromium({
        viewport: { width: 1280, height: 800 },
        args: [`--host-resolver-rules=MAP ${REBIND} ${CASE.service}, MAP ${NAME} ${CASE.service}`],
        env: { ...process.env, ...env },
        ...options,
    });
    const { context } = browser;
    const opened = context.pages()[0] || await context.newPage();
    opened.errors = [];
    opened.sockets = [];
    opened.on("pageerror", (err) => opened.errors.push(`${opened.url()}: ${err.message}`));
    // Every WebSocket the page opens, with the reason chromium gives when it fails.
    opened.on("websocket", (ws) => {
        const socket = { url: ws.url(), error: null };
        ws.on("socketerror", (error) => { socket.error = error; });
        opened.sockets.push(socket);
    });
    page = opened;
}

const { step, finish } = stepRunner({
    page: () => page,
    screenshot: "access-failure.png",
    describe: async (p) => `page ${p.url()}: state ${await p.locator("#state").textContent({ timeout: 1000 })}`,
    check: () => assert.deepEqual(page?.errors || [], [], "script errors"),
    close: async () => browser?.close(),
});

const terminalText = () => terminalRows(page);

function waitForState(pattern, locator = page.locator("#state")) {
    return until(`state ${pattern}`, async () => pattern.test(await locator.textContent()));
}

const recorded = (sim) => fs.readFileSync(sim.record, "latin1");

// The K1 page at url: it loads, logs in to sim over the page's own WebSocket and carries one
// command there and its answer back. Returns the page's response.
async function consoleWorks(url, sim, command) {
    const before = page.sockets.length;
    const response = await page.goto(url);
    assert.equal(response.status(), 200, url);
    await waitForState(/^Connected$/);
    await page.keyboard.type(command);
    await page.keyboard.press("Enter");
    await until(`the answer to ${command}`, async () =>
        new RegExp(`^${command}: done$`, "m").test(await terminalText()));
    assert.ok(recorded(sim).includes(`${command}\r`), "the command reached the controller");
    const socket = page.sockets[before];
    const { host } = new URL(url);
    assert.match(socket.url, socketUrlOf(`${SCHEME === "https" ? "wss" : "ws"}://${host}`, sim));
    assert.equal(socket.error, null);
    return response;
}

// A browser without credentials: chromium asks for them, the user cancels the prompt (which
// headless chromium would hold open for good), and what remains is the 401 page.
async function cancelLoginPrompts() {
    const cdp = await browser.context.newCDPSession(page);
    page.challenges = [];
    // A reply may come after the browser has closed, when there is nothing left to answer.
    const reply = (method, params) => cdp.send(method, params).catch(() => {});
    cdp.on("Fetch.requestPaused", ({ requestId }) => reply("Fetch.continueRequest", { requestId }));
    cdp.on("Fetch.authRequired", ({ requestId, authChallenge }) => {
        page.challenges.push(authChallenge);
        reply("Fetch.continueWithAuth", { requestId, authChallengeResponse: { response: "CancelAuth" } });
    });
    await cdp.send("Fetch.enable", { handleAuthRequests: true });
}

// url answers 401 with the Basic challenge, and no page script runs.
async function refusedWithoutCredentials(url) {
    const before = page.challenges.length;
    const response = await page.goto(url);
    assert.equal(response.status(), 401, url);
    assert.equal(response.headers()["www-authenticate"], 'Basic realm="VelmoWebSrv", charset="UTF-8"');
    assert.deepEqual(page.challenges.slice(before).map(({ scheme, realm }) => ({ scheme, realm })),
                     [{ scheme: "basic", realm: "VelmoWebSrv" }]);
    assert.equal(page.sockets.length, 0);
    // What stays on the screen says what is needed and how to try again.
    assert.equal(await page.title(), "Sign-in needed - Velmo Web Service", url);
    assert.match(await page.locator("main").innerText(), /needs a user name and password\. Reload the page/);
}

// The fleet page lists the K1 simulators and opens a console for the first one.
async function fleetWorks() {
    await page.goto(`${origin(CASE.service)}/K1/fleet.html`);
    const listed = await until("the K1 list", async () => {
        const found = await page.locator("#controllers input").evaluateAll((boxes) => boxes.map((b) => b.value));
        return found.length >= CASE.k1.length ? found : null;
    });
    assert.deepEqual(listed.sort(), CASE.k1.map((sim) => sim.addr).sort());
    await page.locator("#select-none").click();
    await page.locator(`#controllers input[value="${first.addr}"]`).check();
    await page.locator("#open").click();
    const panel = page.locator(`.console[data-addr="${first.addr}"]`);
    await waitForState(/^Connected$/, panel.locator(".console-state"));
    await page.locator("#all-line").fill("show fleet");
    await page.locator("#all-line").press("Enter");
    await until("the fleet command at the controller", async () => recorded(first).includes("show fleet\r"));
}

// ----- DNS rebinding

async function rebindingSteps() {
    await launch();

    await step("the K1 page loaded as rebind.test gets no console", async () => {
        const response = await page.goto(k1Page(REBIND, first));
        assert.equal(response.status(), 200, "the page itself is served");
        await waitForState(/^Could not reach the service\.$/);
        assert.equal(page.sockets.length, 1);
        assert.match(page.sockets[0].url, socketUrlOf(`ws://${REBIND}:${PORT}`, first));
        assert.match(page.sockets[0].error || "", /\b403\b/);
        await page.screenshot({ path: path.join(ARTIFACTS, "access-rebinding.png") });
        await page.waitForTimeout(1000);
        assert.equal(recorded(first), "", "nothing reached the controller");
    });

    await step("the same page by the service's address has its console", async () => {
        await consoleWorks(k1Page(CASE.service, second), second, "show by-address");
    });

    await step("the same page by the machine's own name has its console", async () => {
        await consoleWorks(k1Page(NAME, second), second, "show by-name");
    });
}

// ----- accounts

function withCredentials([username, password]) {
    return launch({ httpCredentials: { username, password } });
}

// A browser without credentials gets the 401 page for each of urls. Last in a run: the pages
// that work come first, whatever this finds.
async function withoutCredentials(urls) {
    await launch();
    await cancelLoginPrompts();

    await step("without credentials the pages answer 401 with the Basic challenge", async () => {
        for (const url of urls) await refusedWithoutCredentials(url);
        await page.screenshot({ path: path.join(ARTIFACTS, "access-401.png") });
    });
}

async function accountSteps() {
    await withCredentials(users[0]);

    await step("with the browser's credentials the K1 page logs in", async () => {
        await consoleWorks(k1Page(CASE.service, first), first, "show account");
    });

    await step("with the browser's credentials the fleet page lists and opens the K1s", fleetWorks);

    await launch();

    await step("credentials in the page's URL open the console too", async () => {
        const [name, password] = users[1];
        const credentials = `${encodeURIComponent(name)}:${encodeURIComponent(password)}`;
        await consoleWorks(k1Page(`${credentials}@${CASE.service}`, second), second, "show url-account");
    });

    await withoutCredentials([k1Page(CASE.service, first), `${origin(CASE.service)}/K1/fleet.html`]);
}

// ----- TLS

// The page arrived over TLS with the test CA's certificate, and chromium rates it secure: no
// certificate error was ignored on the way.
async function assertSecure(response, securityState) {
    const details = await response.securityDetails();
    assert.ok(details, "no TLS on the page's connection");
    assert.equal(details.issuer, "Velmo test CA");
    assert.equal(await securityState, "secure");
}

// A promise of the page's security state after its next navigation, from chromium's own
// rating (what the address bar shows).
async function nextSecurityState() {
    const cdp = await browser.context.newCDPSession(page);
    const state = new Promise((resolve) => {
        cdp.on("Security.visibleSecurityStateChanged", ({ visibleSecurityState }) => {
            if (visibleSecurityState.securityState !== "neutral") resolve(visibleSecurityState.securityState);
        });
        setTimeout(() => resolve("no rating within 15 s"), 15000);
    });
    await cdp.send("Security.enable");
    return { state };
}

async function secureConsole(host, sim, command) {
    const { state } = await nextSecurityState();
    const response = await consoleWorks(k1Page(host, sim), sim, command);
    await assertSecure(response, state);
}

async function tlsSteps() {
    const untrusting = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-no-ca-"));
    await launch({ env: { HOME: untrusting } });

    await step("a browser that does not trust the test CA refuses the certificate", async () => {
        await assert.rejects(page.goto(k1Page(CASE.service, first)), /ERR_CERT_AUTHORITY_INVALID/);
    });
    fs.rmSync(untrusting, { recursive: true, force: true });

    if (users.length === 0) {
        await launch();

        await step("https by the service's address: the console works over wss", async () => {
            await secureConsole(CASE.service, first, "show tls");
        });

        await step("https by the machine's name: the console works over wss", async () => {
            await secureConsole(NAME, second, "show tls-name");
        });
        return;
    }

    await withCredentials(users[0]);

    await step("https with credentials: the console works over wss", async () => {
        await secureConsole(CASE.service, first, "show tls-account");
        await page.screenshot({ path: path.join(ARTIFACTS, "access-https-accounts.png") });
    });

    await step("https with credentials by the machine's name", async () => {
        await secureConsole(NAME, second, "show tls-name-account");
    });

    await step("https with credentials: the fleet page lists and opens the K1s", fleetWorks);

    await withoutCredentials([k1Page(CASE.service, first)]);
}

const steps = { rebinding: rebindingSteps, accounts: accountSteps, tls: tlsSteps }[CASE.mode];
assert.ok(steps, `unknown mode ${CASE.mode}`);
await steps();
await finish(0);

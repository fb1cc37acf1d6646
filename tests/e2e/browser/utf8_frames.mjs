// Console text that is not plain ASCII, as chromium's WebSocket receives it.
//
// Runs inside the service's namespace of the test LAN that test_utf8_frames.py has set up.
// VELMO_BROWSER_CASE (JSON) holds:
//   url       the recording page, served by the service, with ?ip= naming the controller
//   commands  the command lines to send, one after the other (line end included)
//   prompt    the controller's prompt, which ends the console's greeting and every answer
// After the greeting and after each command the run waits for one more prompt, or gives up when
// the connection ends or 15 s pass. Then it prints one JSON line: the messages the page got, the
// WebSocket events it saw up to that moment (before this run closes the connection), what the
// page logged on its console, and the reason it gave up, if it did.
import { launchChromium } from "./chromium.mjs";

const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const WAIT_MS = 15000;

const { context, close } = await launchChromium();
const page = context.pages()[0] || await context.newPage();
// Chromium says on the page's console why it failed a WebSocket ("Could not decode a text
// frame as UTF-8"), which makes a failure readable.
const pageLog = [];
page.on("console", (message) => pageLog.push(message.text()));
page.on("pageerror", (err) => pageLog.push(`page error: ${err.message}`));

// Waits until the received text holds `count` prompts or the connection has ended.
function promptsOrEnd(count) {
    return page.waitForFunction(([prompt, n]) => {
        const seen = window.velmo.messages.join("").split(prompt).length - 1;
        return seen >= n || window.velmo.events.some((e) => e.type !== "open");
    }, [CASE.prompt, count], { timeout: WAIT_MS });
}

const ended = () => page.evaluate(() => window.velmo.events.some((e) => e.type !== "open"));

let gaveUp = null;
try {
    await page.goto(CASE.url);
    let prompts = 1;
    await promptsOrEnd(prompts);
    for (const command of CASE.commands) {
        if (await ended()) break;
        await page.evaluate((text) => window.velmo.ws.send(text), command);
        await promptsOrEnd(++prompts);
    }
} catch (err) {
    gaveUp = String(err.message || err);
}
let record = { messages: [], events: [] };
try {
    record = await page.evaluate(() => ({
        messages: window.velmo.messages.slice(),
        events: window.velmo.events.slice(),
    }));
    await page.evaluate(() => window.velmo.ws.close(1000));
} catch (err) {
    gaveUp = gaveUp || String(err.message || err);
}
console.log(JSON.stringify({ ...record, pageLog, gaveUp }));
await close();

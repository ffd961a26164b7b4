// What the browser tests share: ports on 127.0.0.1, Debian's headless Chromium, and pages that
// collect script errors.
'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

// Whether a server could listen on the port now.
function bindable(port) {
    return new Promise((resolve) => {
        const probe = net.createServer();
        probe.once('error', () => resolve(false));
        probe.listen(port, () => probe.close(() => resolve(true)));
    });
}

// A port below the kernel's range for outgoing connections: a port of that range can become the
// local end of any connection that tests running alongside make, and the server would then find
// it in use.
async function freePort() {
    let outgoing = 32768;
    try {
        outgoing = parseInt(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8'), 10) || outgoing;
    } catch (e) {
        // keep the kernel's default
    }
    const first = 10000;
    for (let tries = 0; outgoing - first >= 1000 && tries < 1000; ++tries) {
        const port = first + Math.floor(Math.random() * (outgoing - first));
        if (await bindable(port))
            return port;
    }
    throw new Error('no free port below the range of outgoing connections');
}

async function waitForPort(port) {
    for (let i = 0; i < 100; ++i) {
        const open = await new Promise((resolve) => {
            const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
            socket.on('error', () => resolve(false));
        });
        if (open)
            return;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the web server did not start');
}

// Playwright gives the browser a fresh profile directory of its own. The network service runs in the
// browser process: one process fewer to start for each browser. The wizard's self-signed certificate is
// taken on every connection from the first, as by an administrator who accepted it: allowed request by
// request instead, each new connection fails once and restarts its request, and Chromium gives up a
// request restarted that way too often while a page opens several connections at once.
function launchChromium(nodeModules) {
    const { chromium } = require(path.resolve(nodeModules, 'playwright-core'));
    return chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--enable-features=NetworkServiceInProcess2', '--ignore-certificate-errors'],
    });
}

// Polls the predicate in the page until it returns true or the deadline passes; resolves with the outcome.
function pollInPage(predicate, arg, deadline) {
    return new Promise((resolve) => {
        const check = () => {
            if (predicate(arg))
                resolve(true);
            else if (Date.now() > deadline)
                resolve(false);
            else
                setTimeout(check, 50);
        };
        check();
    });
}

// Resolves once the predicate, run in the page, returns true. The pages' script policy stops
// waitForFunction, which compiles the predicate inside the page; the page polls itself instead, one
// evaluation in all rather than one for each check, so it must stay on the page while it waits.
async function waitUntil(page, predicate, arg, timeoutMs = 30000) {
    const call = `(${pollInPage})(${predicate}, ${JSON.stringify(arg)}, Date.now() + ${timeoutMs})`;
    if (!(await page.evaluate(call)))
        throw new Error(`timed out waiting for ${predicate}`);
}

// What the form of the button shows once it is sent, reported by the page itself on every change: the
// browser cannot be asked while it waits for the next page. Resolves with the list of reports,
// {disabled, noteShown}, which fills as the page changes.
async function watchBusy(page, buttonSelector) {
    if (!page.busyReports) {
        page.busyReports = [];
        await page.exposeFunction('reportBusy', (state) => page.busyReports.push(state));
    }
    page.busyReports.length = 0;
    await page.evaluate((selector) => {
        const button = document.querySelector(selector);
        const report = () => {
            const notes = Array.from(button.form.querySelectorAll('[data-busy-note]'));
            window.reportBusy({
                disabled: button.disabled,
                noteShown: notes.some((note) => !note.hidden && note.getBoundingClientRect().width > 0),
            });
        };
        new MutationObserver(report).observe(button.form, { attributes: true, subtree: true });
    }, buttonSelector);
    return page.busyReports;
}

// Collects into `errors` the page's script errors and every load that failed, but for the browser's own
// favicon request and the paths in `expectedMissing`: a missing script, style sheet or image shows.
function collectErrors(page, errors, expectedMissing = []) {
    const expected = (url) => ['/favicon.ico', ...expectedMissing].includes(new URL(url).pathname);
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
        // A failed load names its address as the message's location.
        if (message.type() === 'error' &&
            !(message.text().startsWith('Failed to load resource') && expected(message.location().url)))
            errors.push(`${message.text()} (${message.location().url})`);
    });
    page.on('response', (response) => {
        if (response.status() >= 400 && !expected(response.url()))
            errors.push(`${response.status()} ${response.url()}`);
    });
}

// Runs `body(browser, work)` as a test's whole: Chromium and a work directory of its own, both gone
// afterwards; a failure is shown and ends the process with status 1.
function runInBrowser(nodeModules, workPrefix, body) {
    const run = async () => {
        const work = fs.mkdtempSync(path.join(os.tmpdir(), workPrefix));
        let browser = null;
        try {
            browser = await launchChromium(nodeModules);
            await body(browser, work);
        } finally {
            if (browser)
                await browser.close();
            fs.rmSync(work, { recursive: true, force: true });
        }
    };
    run().catch((error) => {
        console.error(error);
        process.exit(1);
    });
}

module.exports = { freePort, waitForPort, launchChromium, runInBrowser, waitUntil, watchBusy, collectErrors };

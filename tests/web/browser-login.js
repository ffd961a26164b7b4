// Logs in to the web server in Debian's headless Chromium: with the one-time secret, with a system
// account answered by pam_matrix, refused with a wrong password; a second login sends the first
// browser back to the login page; the login page loads its style sheet and images without errors; a
// language chosen on the login page holds for that page until a login from it, which logs in at the first
// try whatever the browser asked for by itself meanwhile (its favicon); Hebrew pages read right to left;
// the right password logs in from a tab while wrong ones come from others at the same address; a login
// page left open in a second tab, posted after the first tab logged in, leads to the wizard's page.
//   node browser-login.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const http = require('http');
const { spawn, execFileSync } = require('child_process');
const { freePort, waitForPort, launchChromium, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules] = process.argv.slice(2);

const secret = 'zyxwvutsrqponmlkjihgfedcbazy';
const password = 'Browser-Pass-1';
// pam_matrix where the package put it for this machine's architecture.
const pamMatrix = execFileSync('dpkg', ['-L', 'libpam-wrapper'], { encoding: 'utf8' })
    .split('\n').find((file) => file.endsWith('/pam_matrix.so'));

// PAM services that only know the current user with the test's password.
function pamServiceDir(work) {
    const user = os.userInfo().username;
    const service = fs.existsSync('/etc/pam.d/system-auth') ? 'system-auth'
        : fs.existsSync('/etc/pam.d/common-auth') ? 'common-auth' : 'other';
    const passdb = path.join(work, 'passdb');
    fs.writeFileSync(passdb, `${user}:${password}:${service}\n`);
    const dir = path.join(work, 'pam.d');
    fs.mkdirSync(dir);
    const rules = `auth required ${pamMatrix} passdb=${passdb}\naccount required ${pamMatrix} passdb=${passdb}\n`;
    for (const name of ['system-auth', 'common-auth', 'other'])
        fs.writeFileSync(path.join(dir, name), rules);
    return dir;
}

// A proxy on a free port in front of the server at `port`, which notes the path of each request the
// browser sends through it, in order: Playwright does not report the requests the browser makes by itself.
async function startNotingProxy(port) {
    const proxy = { port: await freePort(), requests: [] };
    proxy.server = net.createServer((client) => {
        const upstream = net.connect(port, '127.0.0.1');
        let pending = '';
        client.on('data', (chunk) => {
            const lines = (pending + chunk.toString('latin1')).split('\r\n');
            pending = lines.pop();
            for (const line of lines) {
                const request = /^(GET|POST|HEAD) (\S+) HTTP\/1\.[01]$/.exec(line);
                if (request)
                    proxy.requests.push(`${request[1]} ${request[2]}`);
            }
            upstream.write(chunk);
        });
        upstream.on('data', (chunk) => client.write(chunk));
        client.on('end', () => upstream.end());
        upstream.on('end', () => client.end());
        client.on('error', () => upstream.destroy());
        upstream.on('error', () => client.destroy());
    });
    await new Promise((resolve) => proxy.server.listen(proxy.port, '127.0.0.1', resolve));
    return proxy;
}

// Resolves once the browser has asked the proxy for `request` after its request number `after`.
async function waitForRequest(proxy, request, after, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    while (!proxy.requests.slice(after).includes(request)) {
        if (Date.now() > deadline)
            throw new Error(`timed out waiting for the browser's own request ${request}: ${proxy.requests.join(", ")}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// Posts the form `form` to the login page from 127.0.0.1 and resolves with the answer's body.
function postLoginForm(port, form) {
    return new Promise((resolve, reject) => {
        const request = http.request({
            host: '127.0.0.1', port, path: '/', method: 'POST', timeout: 30000,
            headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(form) },
        }, (response) => {
            let body = '';
            response.setEncoding('utf8');
            response.on('data', (chunk) => { body += chunk; });
            response.on('end', () => resolve(body));
        });
        request.on('timeout', () => request.destroy(new Error('a posted password was not answered within 30 s')));
        request.on('error', reject);
        request.end(form);
    });
}

// Posts wrong passwords of the account one after another, as long as `guessing.on` holds and at most
// `tries` of them; resolves with how many were refused with the wrong-password text.
async function guessPasswords(port, guessing, tries = 40) {
    const form = `login=${encodeURIComponent(os.userInfo().username)}&password=wrong`;
    let refused = 0;
    for (let i = 0; i < tries && guessing.on; ++i)
        if ((await postLoginForm(port, form)).includes('Unable to log you in'))
            ++refused;
    return refused;
}

// A new page with the login form filled in with `typed`.
async function filledLoginPage(browser, errors, base, typed) {
    const page = await newPage(browser, errors);
    await page.goto(`${base}/`);
    await page.fill('input[name="password"]', typed);
    return page;
}

// Sends the right password filled in on `page` and waits for the summary.
async function logIn(page, base, what) {
    await page.click('#login_submit');
    await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load', timeout: 20000 }).catch(async () => {
        const refusal = await page.locator('.msg-error').textContent().catch(() => 'none');
        throw new Error(`${what}: the right password did not log in; the page said: ${refusal}`);
    });
}

async function newPage(browser, errors) {
    const context = await browser.newContext();
    const page = await context.newPage();
    collectErrors(page, errors);
    return page;
}

async function isLoginPage(page) {
    return (await page.locator('input[name="password"]').count()) === 1;
}

// The web server whose PAM services are in `pamDir`; its back end is at `currentPage` when given.
async function startServer(work, pamDir, currentPage) {
    const port = await freePort();
    const commands = path.join(work, currentPage ? `commands-${currentPage}` : 'commands');
    const server = spawn(serverProgram, [String(port), answersDir, commands].concat(currentPage ? [currentPage] : []), {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, {
            WEB_SECRET: secret,
            LD_PRELOAD: 'libpam_wrapper.so',
            PAM_WRAPPER: '1',
            PAM_WRAPPER_SERVICE_DIR: pamDir,
            ASAN_OPTIONS: 'verify_asan_link_order=0',
        }),
    });
    return { server, port, base: `http://127.0.0.1:${port}` };
}

// Two tabs of one browser show the login page and one logs in. The other, which has no token of the
// session, posts its login form with the right password: it lands on the wizard's current page, not on a
// refusal.
async function loginFromASecondTab(browser, errors, work, pamDir) {
    const { server, port, base } = await startServer(work, pamDir, 'params');
    try {
        await waitForPort(port);
        const context = await browser.newContext();
        const tabs = [await context.newPage(), await context.newPage()];
        for (const tab of tabs) {
            collectErrors(tab, errors);
            await tab.goto(`${base}/`);
            assert(await isLoginPage(tab), 'each tab shows the login page');
            await tab.fill('input[name="password"]', password);
        }
        await tabs[0].click('#login_submit');
        await tabs[0].waitForURL((url) => url.pathname !== '/', { waitUntil: 'load', timeout: 20000 });
        assert(!(await isLoginPage(tabs[0])), 'the first tab logs in');

        await tabs[1].click('#login_submit');
        await tabs[1].waitForURL(`${base}/cp.html`, { waitUntil: 'load', timeout: 20000 }).catch(async () => {
            throw new Error(`the second tab's login ended at ${tabs[1].url()}: ${await tabs[1].textContent('body')}`);
        });
        assert(!(await isLoginPage(tabs[1])), 'the second tab shows the wizard');
        assert.strictEqual(await tabs[0].evaluate(() => fetch('/', { redirect: 'manual' }).then((r) => r.type)),
            'opaqueredirect', 'the first tab stays logged in');
        await context.close();
    } finally {
        server.kill('SIGTERM');
    }
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-browser-'));
    const pamDir = pamServiceDir(work);
    const { server, port, base } = await startServer(work, pamDir);
    let browser = null;
    try {
        // Playwright gives the browser a fresh profile directory of its own.
        browser = await launchChromium(nodeModules);
        await waitForPort(port);
        const errors = [];

        // The login page with its style sheet and images.
        const visitor = await newPage(browser, errors);
        await visitor.goto(`${base}/summary.html`);
        assert(await isLoginPage(visitor), 'a page without session shows the login form');
        assert.strictEqual(await visitor.inputValue('input[name="login"]'), os.userInfo().username);
        const styled = await visitor.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.strictEqual(styled, 'rgb(238, 241, 245)', 'the style sheet applies');
        for (const image of ['header_login_bg.png', 'company_logo.png', 'indicator.gif', 'installed.png']) {
            const size = await visitor.evaluate((src) => new Promise((resolve) => {
                const img = new Image();
                img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
                img.onerror = () => resolve(null);
                img.src = src;
            }), `/images/${image}`);
            assert(size && size[0] > 0, `${image} decodes`);
        }

        // A wrong password is refused with the error block and an empty password field.
        await visitor.goto(`${base}/`);
        await visitor.fill('input[name="password"]', 'wrong');
        await Promise.all([visitor.waitForLoadState('load'), visitor.click('#login_submit')]);
        await visitor.waitForSelector('.msg-error');
        assert(await isLoginPage(visitor), 'a wrong password keeps the login page');
        assert.strictEqual(await visitor.inputValue('input[name="password"]'), '');

        // The right password, after the pause that follows a failure.
        await new Promise((resolve) => setTimeout(resolve, 2100));
        await visitor.fill('input[name="password"]', password);
        await visitor.click('#login_submit');
        await visitor.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        assert(!(await isLoginPage(visitor)), 'the account logs in');

        // Two tabs at one address: a wrong password, and 200 ms later the right one. The wrong one is told
        // so; the right one waits for its turn and the pause after the wrong one, is checked and logs in.
        const wrongTab = await filledLoginPage(browser, errors, base, 'wrong');
        const rightTab = await filledLoginPage(browser, errors, base, password);
        await wrongTab.click('#login_submit');
        await new Promise((resolve) => setTimeout(resolve, 200));
        await logIn(rightTab, base, 'the tab after a wrong password');
        await wrongTab.waitForSelector('.msg-error');
        assert.match(await wrongTab.textContent('.msg-error'), /^Unable to log you in\./);

        // Wrong passwords posted over and over from the administrator's address, two at a time: each of his
        // logins is checked in its turn and logs him in.
        const guessing = { on: true };
        const guessers = [guessPasswords(port, guessing), guessPasswords(port, guessing)];
        try {
            for (const attempt of [1, 2, 3])
                await logIn(await filledLoginPage(browser, errors, base, password), base,
                    `login ${attempt} among wrong passwords`);
        } finally {
            guessing.on = false;
        }
        for (const refused of await Promise.all(guessers))
            assert(refused > 0, 'the wrong passwords are checked and refused meanwhile');

        // The one-time secret logs a second browser in once; the first is logged out by it.
        const second = await newPage(browser, errors);
        await second.goto(`${base}/?secret=${secret}`);
        await second.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        assert(!(await isLoginPage(second)), 'the secret logs in');
        await visitor.goto(`${base}/`);
        assert(await isLoginPage(visitor), 'the second login logs the first browser out');
        const third = await newPage(browser, errors);
        await third.goto(`${base}/?secret=${secret}`);
        assert(await isLoginPage(third), 'the secret works once');

        // Choosing another language re-renders the form in it and keeps the login.
        await third.fill('input[name="login"]', 'someone');
        await Promise.all([third.waitForNavigation(), third.selectOption('select[name="login_locale"]', 'de_DE')]);
        assert.strictEqual(await third.inputValue('select[name="login_locale"]'), 'de_DE');
        assert.strictEqual(await third.inputValue('input[name="login"]'), 'someone');
        assert.strictEqual(await third.locator('.msg-error').count(), 0);
        assert.strictEqual(await third.inputValue('#login_submit'), 'Anmelden');

        // Only that page is in German until someone logs in from it: then the wizard is.
        const fourth = await newPage(browser, errors);
        await fourth.goto(`${base}/`);
        assert.strictEqual(await fourth.inputValue('#login_submit'), 'Log In');
        await third.fill('input[name="login"]', os.userInfo().username);
        await third.fill('input[name="password"]', password);
        await third.click('#login_submit');
        await third.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        await fourth.goto(`${base}/`);
        assert.strictEqual(await fourth.inputValue('#login_submit'), 'Anmelden');

        // A language chosen on the login page, then the favicon Chromium asks for by itself after each page,
        // then the right password: the login logs in at the first try. The page is set in the direction
        // of its language. Each language differs from the wizard's, which the login before chose. Each
        // browser goes through a proxy of its own: Chromium no longer asks an address for the favicon that
        // once answered it with 404, as the wizard does once logged in.
        for (const [language, direction] of [['he_IL', 'rtl'], ['ja_JP', 'ltr'], ['de_DE', 'ltr']]) {
            const proxy = await startNotingProxy(port);
            const viaProxy = `http://127.0.0.1:${proxy.port}`;
            const page = await newPage(browser, errors);
            await page.goto(`${viaProxy}/`);
            assert.notStrictEqual(await page.inputValue('select[name="login_locale"]'), language);
            await Promise.all([page.waitForNavigation(),
                page.selectOption('select[name="login_locale"]', language)]);
            await waitForRequest(proxy, 'GET /favicon.ico', proxy.requests.lastIndexOf('POST /'));
            assert.strictEqual(await page.inputValue('select[name="login_locale"]'), language);
            assert.strictEqual(await page.evaluate(() => document.documentElement.lang), language.replace('_', '-'));
            assert.strictEqual(await page.evaluate(() => getComputedStyle(document.body).direction), direction);
            await page.fill('input[name="password"]', password);
            await page.click('#login_submit');
            await page.waitForURL(`${viaProxy}/summary.html`, { waitUntil: 'load', timeout: 15000 }).catch(() => {
                throw new Error(`the login from the page in ${language} did not log in at the first try`);
            });
            assert.strictEqual(await page.evaluate(() => document.documentElement.dir), direction);
            proxy.server.close();
        }

        await loginFromASecondTab(browser, errors, work, pamDir);

        assert.deepStrictEqual(errors, [], 'no script errors or failed loads');
        console.log('browser login tests passed');
    } finally {
        if (browser)
            await browser.close();
        server.kill('SIGTERM');
        fs.rmSync(work, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});

// The web wizard while its installation source stalls, in Debian's headless Chromium, against the
// installer in web mode on the official update server, reached through a proxy that holds the tunnel to
// it until the test lets it go (then refuses it). While the tunnel is held the summary shows the wait
// and reloads itself, and the preferences page answers; once the load fails the summary shows the
// failure; a source saved in the preferences during a load is the one whose products the summary then
// lists.
//   node browser-stalled-source.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const session = require('./installer-session');
const { collectErrors, runInBrowser } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);
const secret = 'stalledstalledstalledstalled';
// The official address: the only source the preferences page may change.
const officialSource = 'https://updates.moxel.example/';
const waitNote = 'Loading your system configuration... It might take several minutes';
// A load whose tunnel is refused ends after the downloader's retries, with room for a busy machine.
const loadBound = 120000;
// What a page that does not need the source may take on a busy machine.
const pageBound = 15000;

// A proxy that holds the tunnel to the official server until `release()`, then refuses it; `holdAgain()`
// holds the next one. Its log of requests tells the tunnels asked.
async function holdingProxy(work) {
    const rules = path.join(work, 'proxy-rules.json');
    const log = path.join(work, 'proxy-requests.log');
    let held = 0;
    const hold = () => {
        held += 1;
        const rule = { hold: path.join(work, `release-${held}`) };
        fs.writeFileSync(rules, JSON.stringify({ 'updates.moxel.example:443': [rule] }));
        return rule.hold;
    };
    let releaseFile = hold();
    const proxy = await session.serveFiles(httpServer, work, ['--rules', rules, '--log', log]);
    proxy.tunnelsAsked = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '').split('\n')
        .filter((line) => line.includes('"CONNECT"') && line.includes('updates.moxel.example:443')).length;
    proxy.release = () => fs.writeFileSync(releaseFile, '');
    proxy.holdAgain = () => { releaseFile = hold(); };
    return proxy;
}

// The summary shows the wait alone and reloads itself.
async function showsTheWait(page) {
    const notice = page.locator('h2.wait-notice');
    await notice.waitFor({ timeout: pageBound });
    assert.strictEqual((await notice.textContent()).trim(), waitNote);
    assert.match(await page.locator('meta[http-equiv="refresh"]').getAttribute('content'),
        /^5; url='\/summary\.html\?locale=[^']+'$/);
    assert.strictEqual(await page.locator('.msg-error').count(), 0);
    assert.strictEqual(await page.locator('#products_summary tr').count(), 0, 'no rows while the source loads');
}

// The preferences page of a second tab, answered at once; the official source may be changed there.
async function preferencesAnswerAtOnce(preferences, base) {
    const started = Date.now();
    await preferences.goto(`${base}/preferences.html`, { timeout: pageBound });
    assert(Date.now() - started < pageBound, `the preferences page took ${Date.now() - started} ms`);
    assert.strictEqual(await preferences.inputValue('#srctype'), 'official');
    assert(!(await preferences.isDisabled('#srctype')), 'the official source is not locked');
    assert(await preferences.isChecked('#use_proxy'));
}

async function saveSource(preferences, sourceUrl) {
    await preferences.selectOption('#srctype', 'mirror');
    await preferences.fill('#mirror_url', sourceUrl);
    await preferences.uncheck('#use_proxy');
    await Promise.all([preferences.waitForNavigation({ timeout: pageBound }), preferences.click('#save_preferences')]);
    assert.strictEqual(await preferences.locator('.msg-error, .form-error').count(), 0, 'the source was saved');
}

async function stalledSource(browser, wizard, proxy) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const errors = [];
    collectErrors(page, errors);
    assert.strictEqual(await session.loginWithSecret(page, wizard, false), `${wizard.base}/summary.html`);
    await showsTheWait(page);
    const preferences = await context.newPage();
    collectErrors(preferences, errors);
    await preferencesAnswerAtOnce(preferences, wizard.base);

    // The page reloads itself until the load has failed.
    assert(proxy.tunnelsAsked() > 0, 'the installer asked the proxy for the official server');
    proxy.release();
    const failure = page.locator('.msg-error');
    await failure.waitFor({ timeout: loadBound });
    assert.notStrictEqual((await failure.textContent()).trim(), '');
    assert.strictEqual(await page.locator('h2.wait-notice').count(), 0);
    assert.strictEqual(await page.locator('meta[http-equiv="refresh"]').count(), 0, 'a failure is not reloaded');

    // Asked again, the summary loads again; a source saved meanwhile is the one it then shows.
    proxy.holdAgain();
    await page.goto(`${wizard.base}/summary.html`, { timeout: pageBound });
    await showsTheWait(page);
    await preferencesAnswerAtOnce(preferences, wizard.base);
    await saveSource(preferences, wizard.sourceUrl);
    proxy.release();
    const products = page.locator('#products_summary');
    await products.filter({ hasText: 'Moxel Example' }).waitFor({ timeout: loadBound });
    assert.match(await products.textContent(), /Moxel Example\s*Not installed/);
    assert.strictEqual(await page.locator('.msg-error').count(), 0);
    assert.deepStrictEqual(errors, [], 'no errors in the pages');
}

runInBrowser(nodeModules, 'moxel-stalled-', async (browser, work) => {
    const proxy = await holdingProxy(work);
    try {
        const port = new URL(proxy.url).port;
        const wizard = await session.startInstallerSession(
            { installer, sandbox, httpServer, exampleSource, startSource: officialSource }, secret,
            ['--proxy-host', '127.0.0.1', '--proxy-port', port]);
        try {
            await stalledSource(browser, wizard, proxy);
        } finally {
            await wizard.stop();
        }
    } finally {
        proxy.process.kill('SIGTERM');
    }
    console.log('browser stalled source tests passed');
});

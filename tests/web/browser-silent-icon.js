// The web wizard on a source whose product icons never answer, in Debian's headless Chromium, against the
// installer in web mode: the source takes each icon request and holds it unanswered, the disabled icon
// named inside the source, the active one by its address on the source's host. Every page, the icons'
// included, answers within a few seconds, each icon being the default one, the first icon shown brings
// the other with it, and the source is asked for each icon once in the run.
//   node browser-silent-icon.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const session = require('./installer-session');
const { launchChromium, waitUntil, collectErrors } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);
const secret = 'silenticonsilenticonsilentico';
// A few seconds, with room for a busy machine.
const pageBound = 10000;
const namedIcon = '/moxel-example/icons/named.png';
const addressedIcon = '/moxel-example/icons/addressed.png';

// The example source, served with both icons held unanswered; the catalogue names them once the
// server's address is known.
async function silentIconSource(work) {
    const dir = path.join(work, 'source');
    fs.cpSync(exampleSource, dir, { recursive: true });
    const rules = path.join(work, 'rules.json');
    fs.writeFileSync(rules, JSON.stringify({ [namedIcon]: [{ silent: true }], [addressedIcon]: [{ silent: true }] }));
    const log = path.join(work, 'requests.log');
    const server = await session.serveFiles(httpServer, dir, ['--rules', rules, '--log', log]);
    try {
        const product = path.join(dir, 'moxel-example', 'product.inf3');
        const text = fs.readFileSync(product, 'utf8');
        const anchor = '  </keypackages>\n';
        assert(text.includes(anchor), `the example source holds ${anchor}`);
        fs.writeFileSync(product, text.replace(anchor, anchor +
            `  <active_icon src="${server.url}${addressedIcon.slice(1)}"/>\n` +
            `  <disabled_icon src="${namedIcon.slice(1)}"/>\n`));
    } catch (error) {
        server.process.kill('SIGTERM');
        throw error;
    }
    server.requestsFor = (iconPath) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '').split('\n')
        .filter((line) => line.includes(`"path": "${iconPath}"`)).length;
    return server;
}

async function timed(what, action) {
    const started = Date.now();
    const result = await action();
    const took = Date.now() - started;
    assert(took < pageBound, `${what} took ${took} ms`);
    return result;
}

// A page of the wizard and the icons it shows, every one of which has loaded: the page asks for them
// once it has loaded itself.
async function pageAnswers(page, url) {
    await timed(url, () => page.goto(url, { timeout: 120000 }));
    await waitUntil(page, () => Array.from(document.querySelectorAll('img.icon')).every((image) =>
        image.src.endsWith(image.getAttribute('data-icon')) && image.complete && image.naturalWidth > 0),
    undefined, 120000);
    return page.locator('img.icon').count();
}

async function defaultIconsAnswer(page, base) {
    for (const [url, fallback] of [['/get_enabled_product_icon', '/images/icon_default_product.png'],
        ['/get_disabled_product_icon', '/images/icon_default_product_disabled.png']]) {
        const icon = await timed(url, () => page.request.get(`${base}${url}?prod_id=moxel-example`, { timeout: 120000 }));
        assert.strictEqual(icon.headers()['content-type'], 'image/png', url);
        assert((await icon.body()).equals(await (await page.request.get(`${base}${fallback}`)).body()),
            `${url} is the default icon`);
    }
}

async function silentIcons(browser, wizard, source) {
    const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const errors = [];
    collectErrors(page, errors);
    assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
    // The summary shows the product's disabled icon, whose request brought the active one too, fetched
    // at the same time: a page with many icons waits for one icon's deadline, not for one per icon.
    for (const deadline = Date.now() + 60000; source.requestsFor(addressedIcon) === 0;) {
        assert(Date.now() < deadline, 'the source was not asked for the active icon with the disabled one');
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // The summary and the products page show the product's disabled icon; each visit answers at once.
    let shown = 0;
    for (const url of ['/summary.html', '/preferences.html', '/iup.html', '/summary.html', '/iup.html'])
        shown += await pageAnswers(page, `${wizard.base}${url}`);
    assert(shown >= 4, `the pages showed ${shown} icons`);
    await defaultIconsAnswer(page, wizard.base);
    await defaultIconsAnswer(page, wizard.base);
    assert.strictEqual(source.requestsFor(namedIcon), 1, 'the icon named in the source was asked for once');
    assert.strictEqual(source.requestsFor(addressedIcon), 1, 'the icon at an address was asked for once');
    assert.deepStrictEqual(errors, [], 'no errors in the pages');
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-silent-icon-'));
    const browser = await launchChromium(nodeModules);
    let source;
    try {
        source = await silentIconSource(work);
        const wizard = await session.startInstallerSession(
            { installer, sandbox, httpServer, exampleSource, startSource: source.url }, secret);
        try {
            await silentIcons(browser, wizard, source);
        } finally {
            await wizard.stop();
        }
        console.log('browser silent icon tests passed');
    } finally {
        if (source) {
            source.process.kill('SIGTERM');
        }
        await browser.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});

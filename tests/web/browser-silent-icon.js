// The web wizard on a source whose product icons do not answer, in Debian's headless Chromium, against the
// installer in web mode: the source takes each icon request and holds it, the active icon, named by its
// address on the source's host, for good, the disabled one, named inside the source, until the test lets
// it go. The first icon shown brings the other with it; a page that the browser leaves while its icon is
// on its way does not keep the next page waiting: that page comes while the source still holds the icon,
// whose fetch goes on, so that the pages then show the product's own disabled icon. Every page shows its
// icons, the built-in active one, and the source is asked once for the icon that never answers.
//   node browser-silent-icon.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const session = require('./installer-session');
const { waitUntil, collectErrors, runInBrowser } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);
const secret = 'silenticonsilenticonsilentico';
const namedIcon = '/moxel-example/icons/named.png';
const addressedIcon = '/moxel-example/icons/addressed.png';
// The product's own disabled icon, a picture the wizard does not show otherwise.
const namedImage = fs.readFileSync(path.join(__dirname, '..', '..', 'web_ui', 'static', 'images', 'ok.png'));

// The example source, served with the active icon held unanswered and the disabled one held until
// `release` is called; the catalogue names them once the server's address is known.
async function heldIconSource(work) {
    const dir = path.join(work, 'source');
    fs.cpSync(exampleSource, dir, { recursive: true });
    fs.mkdirSync(path.dirname(path.join(dir, namedIcon)), { recursive: true });
    fs.writeFileSync(path.join(dir, namedIcon), namedImage);
    const released = path.join(work, 'released');
    const rules = path.join(work, 'rules.json');
    fs.writeFileSync(rules, JSON.stringify({ [namedIcon]: [{ hold: released }], [addressedIcon]: [{ silent: true }] }));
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
    server.release = () => fs.writeFileSync(released, '');
    return server;
}

async function askedFor(source, iconPath, what) {
    for (const deadline = Date.now() + 60000; source.requestsFor(iconPath) === 0;) {
        assert(Date.now() < deadline, `the source was not asked for ${what} within 60 s`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

// A page of the wizard and the icons it shows, every one of which has loaded: the page asks for them
// once it has loaded itself.
async function pageAnswers(page, url) {
    await page.goto(url, { timeout: 120000 });
    await waitUntil(page, () => Array.from(document.querySelectorAll('img.icon')).every((image) =>
        image.src.endsWith(image.getAttribute('data-icon')) && image.complete && image.naturalWidth > 0),
    undefined, 120000);
    return page.locator('img.icon').count();
}

// The icons the wizard sends for the product: the source's own disabled one, the built-in active one.
async function iconsAnswer(page, base) {
    for (const [url, expected, what] of [
        ['/get_enabled_product_icon', (await page.request.get(`${base}/images/icon_default_product.png`)).body(),
            'the built-in active icon'],
        ['/get_disabled_product_icon', namedImage,
            "the product's own disabled icon: its fetch had not ended when the next page came"]]) {
        const icon = await page.request.get(`${base}${url}?prod_id=moxel-example`, { timeout: 120000 });
        assert.strictEqual(icon.headers()['content-type'], 'image/png', url);
        assert((await icon.body()).equals(await expected), `${url} is ${what}`);
    }
}

async function heldIcons(browser, wizard, source) {
    const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const errors = [];
    // The icon of the page left is cancelled.
    collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
    assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
    // The summary shows the product's disabled icon, whose request brought the active one too, fetched
    // at the same time: a page with many icons waits for one icon's deadline, not for one per icon.
    await askedFor(source, namedIcon, 'the disabled icon the summary shows');
    await askedFor(source, addressedIcon, 'the active icon with the disabled one');
    // Left while the source holds its icon: the next page is answered before that fetch has ended, which
    // then brings the icon, let go now.
    await page.goto(`${wizard.base}/preferences.html`, { timeout: 120000, waitUntil: 'commit' });
    source.release();
    await page.waitForLoadState('load');

    let shown = 0;
    for (const url of ['/summary.html', '/preferences.html', '/iup.html', '/summary.html', '/iup.html'])
        shown += await pageAnswers(page, `${wizard.base}${url}`);
    assert(shown >= 4, `the pages showed ${shown} icons`);
    await iconsAnswer(page, wizard.base);
    await iconsAnswer(page, wizard.base);
    assert.strictEqual(source.requestsFor(addressedIcon), 1, 'the icon that never answers was asked for once');
    assert.deepStrictEqual(errors, [], 'no errors in the pages');
}

runInBrowser(nodeModules, 'moxel-held-icon-', async (browser, work) => {
    const source = await heldIconSource(work);
    try {
        const wizard = await session.startInstallerSession(
            { installer, sandbox, httpServer, exampleSource, startSource: source.url }, secret);
        try {
            await heldIcons(browser, wizard, source);
        } finally {
            await wizard.stop();
        }
    } finally {
        source.process.kill('SIGTERM');
    }
    console.log('browser held icon tests passed');
});

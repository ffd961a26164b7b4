// The web wizard on a source of 1,000 products whose icons never answer, in Debian's headless Chromium,
// against the installer in web mode. The browser opens six connections to the wizard, and the back end
// answers icon requests one at a time: the products page asks for its icons only once its own style
// sheet, scripts and images have all arrived, so that its script runs and the page is usable while every
// icon is still on its way; the icons then arrive, the built-in ones here.
//   node browser-many-icons.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const session = require('./installer-session');
const { waitUntil, collectErrors, runInBrowser } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);
const secret = 'manyiconsmanyiconsmanyiconsm';
const products = 1000;
const iconPaths = ['/get_enabled_product_icon', '/get_disabled_product_icon'];

// The example source and 999 more products, each with icons of its own that the server holds unanswered.
async function manyProductsSource(work) {
    const dir = path.join(work, 'source');
    fs.cpSync(exampleSource, dir, { recursive: true });
    const entries = [];
    const silent = {};
    for (let n = 1; n < products; ++n) {
        const id = `many-${String(n).padStart(4, '0')}`;
        entries.push(`      <product id="${id}" name="Many ${n}" reference="many/${id}.inf3"/>\n`);
        for (const kind of ['on', 'off'])
            silent[`/many/icons/${id}-${kind}.png`] = [{ silent: true }];
        fs.mkdirSync(path.join(dir, 'many'), { recursive: true });
        fs.writeFileSync(path.join(dir, 'many', `${id}.inf3`), `<?xml version="1.0" encoding="UTF-8"?>
<product id="${id}">
  <keypackages><keypackage>moxeltest-${id}</keypackage></keypackages>
  <active_icon src="many/icons/${id}-on.png"/>
  <disabled_icon src="many/icons/${id}-off.png"/>
  <release id="${id}-1.0" name="Many ${n} 1.0" codename="Many" version="1.0" upgrade_allowed_from="0.0.0">
    <build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" config="1.0/debian-12.build.inf3"/>
  </release>
</product>
`);
    }
    const list = path.join(dir, 'products.inf3');
    const text = fs.readFileSync(list, 'utf8');
    const anchor = '    </products>';
    assert(text.includes(anchor), `the example source's product list holds ${anchor}`);
    fs.writeFileSync(list, text.replace(anchor, entries.join('') + anchor));
    const rules = path.join(work, 'rules.json');
    fs.writeFileSync(rules, JSON.stringify(silent));
    return session.serveFiles(httpServer, dir, ['--rules', rules]);
}

const isIcon = (url) => iconPaths.includes(new URL(url).pathname);

// Every request the page makes from now on, and the order in which they are made and answered.
function recordRequests(page) {
    const events = [];
    const requests = new Map();
    page.on('request', (request) => {
        requests.set(request, { url: request.url(), made: events.length, answered: null });
        events.push(request);
    });
    for (const event of ['requestfinished', 'requestfailed'])
        page.on(event, (request) => {
            const record = requests.get(request);
            if (record && record.answered === null)
                record.answered = events.length;
            events.push(request);
        });
    return () => [...requests.values()];
}

async function productsPage(browser, wizard) {
    const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const errors = [];
    collectErrors(page, errors, iconPaths);
    await session.loginWithSecret(page, wizard);
    const requests = recordRequests(page);
    await page.goto(`${wizard.base}/iup.html`, { timeout: 120000 });
    assert.strictEqual(await page.locator('input.product-choice').count(), products, 'every product has a row');

    // The time is for the report: the order of the requests shows the page's files unhindered.
    const timing = await page.evaluate(() => {
        const navigation = performance.getEntriesByType('navigation')[0];
        return { arrived: navigation.responseEnd, scriptRan: navigation.domContentLoadedEventEnd };
    });
    console.log(`the products page's script ran ${Math.round(timing.scriptRan - timing.arrived)} ms after ` +
        `the page arrived, ${Math.round(timing.scriptRan)} ms after it was asked for`);

    // The page's own files were all answered before the first icon was asked for.
    await waitUntil(page, () => document.querySelectorAll('img.icon[src*="_product_icon?"]').length > 0);
    const made = requests();
    const ownFiles = made.filter((r) => !isIcon(r.url) && new URL(r.url).pathname !== '/favicon.ico');
    assert(ownFiles.some((r) => r.url.includes('/js/products.js')), 'the page asked for its script');
    const firstIcon = Math.min(...made.filter((r) => isIcon(r.url)).map((r) => r.made));
    assert.deepStrictEqual(ownFiles.filter((r) => r.answered === null || r.answered > firstIcon).map((r) => r.url),
        [], 'files of the page answered only after the first icon was asked for');

    // Its script works: a ticked product enables Continue.
    await page.locator('input.product-choice').nth(1).check();
    assert(await page.isEnabled('#continue'), 'a ticked product enables Continue');

    // The icons come all the same: the first rows' show the built-in icon once theirs have been given up.
    await waitUntil(page, () => Array.from(document.querySelectorAll('img.icon')).slice(0, 6)
        .every((image) => image.src.includes('_product_icon?') && image.complete && image.naturalWidth > 0),
    undefined, 120000);
    assert.deepStrictEqual(errors, [], 'no errors in the page');
}

runInBrowser(nodeModules, 'moxel-many-icons-', async (browser, work) => {
    const source = await manyProductsSource(work);
    try {
        const wizard = await session.startInstallerSession(
            { installer, sandbox, httpServer, exampleSource, startSource: source.url }, secret);
        try {
            await productsPage(browser, wizard);
        } finally {
            await wizard.stop();
        }
    } finally {
        source.process.kill('SIGTERM');
    }
    console.log('browser many icons tests passed');
});

// The web wizard on an installation source that attacks it, in Debian's headless Chromium, against the
// installer in web mode: markup and script in the product's name, in a release caution and in the
// address of the upgrade article stay text and run nowhere; icons named by file:// addresses, one of
// them the wizard's own private key, are never read; every page allows only the wizard's own scripts,
// so that a missed escape could not run either; pages are not framed or kept, and the session cookie
// is not sent by other sites.
//   node browser-hostile-source.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const session = require('./installer-session');
const { collectErrors, runInBrowser } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);
const secret = 'hostilehostilehostilehostile';

// Script that gives itself away when it runs: the page's title changes.
const payload = '<img src=x onerror="document.title=\'pwned\'"><script>document.title=\'pwned\'</script>';

function xmlAttribute(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
        .replace(/'/g, '&apos;');
}

function replaceOnce(text, from, to) {
    assert(text.includes(from), `the example source holds ${from}`);
    return text.replace(from, to);
}

// The example source, with the attacks written into its catalogue. A release 1.2.0 that cannot be
// reached from 1.0.0 makes an installed 1.0.0 bring the upgrade notice with the article address.
function hostileSource(work) {
    const dir = path.join(work, 'source');
    fs.cpSync(exampleSource, dir, { recursive: true });
    const products = path.join(dir, 'products.inf3');
    fs.writeFileSync(products, replaceOnce(fs.readFileSync(products, 'utf8'), 'name="Moxel Example"',
        `name="${xmlAttribute(`Moxel Example ${payload}`)}"`));
    const home = process.env.HOME || '/root';
    const product = path.join(dir, 'moxel-example', 'product.inf3');
    let text = fs.readFileSync(product, 'utf8');
    text = replaceOnce(text, '  </keypackages>\n', '  </keypackages>\n' +
        '  <active_icon src="file:///etc/shadow"/>\n' +
        `  <disabled_icon src="file://${home}/.dizadizezeroz/dizadizezeroz.pem"/>\n` +
        `  <kb_article_upgrade_from_not_supported_versions src="${xmlAttribute(
            `https://kb.example/upgrade"><b>${payload}`)}"/>\n`);
    text = replaceOnce(text, 'upgrade_allowed_from="0.0.0">\n',
        `upgrade_allowed_from="0.0.0">\n    <caution>${xmlAttribute(`Read this first. ${payload}`)}</caution>\n`);
    const newest = text.slice(text.indexOf('  <release id="moxel-example-1.1.0"'), text.indexOf('</product>'));
    text = replaceOnce(text, '</product>', newest.replace(/1\.1\.0/g, '1.2.0')
        .replace('upgrade_allowed_from="1.0.0"', 'upgrade_allowed_from="1.0.5"') + '</product>');
    fs.writeFileSync(product, text);
    return dir;
}

// Every document the page loads must carry the policy and the other page headers.
function watch(page) {
    const seen = { errors: [], documents: [] };
    collectErrors(page, seen.errors);
    page.on('dialog', (dialog) => { seen.errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
    page.on('response', (response) => {
        if (response.request().resourceType() === 'document')
            seen.documents.push({ url: response.url(), headers: response.headers() });
    });
    return seen;
}

function checkPageHeaders(seen) {
    assert(seen.documents.length > 0);
    for (const { url, headers } of seen.documents) {
        const policy = headers['content-security-policy'] || '';
        assert.match(policy, /script-src 'self'/, `${url} allows only the wizard's scripts`);
        assert.match(policy, /frame-ancestors 'none'/, url);
        assert(!policy.includes('unsafe'), url);
        assert.strictEqual(headers['x-frame-options'], 'DENY', url);
        assert.strictEqual(headers['cache-control'], 'no-store', url);
    }
}

async function nothingRan(page) {
    assert.notStrictEqual(await page.title(), 'pwned', `script of the source ran on ${page.url()}`);
}

// The texts of the source are on the page as text: markup characters and all.
async function shownAsText(page, text) {
    assert((await page.textContent('body')).includes(text), `"${text}" is shown as it is on ${page.url()}`);
}

// An icon request answers the built-in icon: the named file is not read.
async function iconsAreNotRead(page, base) {
    for (const [url, fallback] of [['/get_enabled_product_icon', '/images/icon_default_product.png'],
        ['/get_disabled_product_icon', '/images/icon_default_product_disabled.png']]) {
        const icon = await page.request.get(`${base}${url}?prod_id=moxel-example`);
        assert.strictEqual(icon.headers()['content-type'], 'image/png', url);
        const body = await icon.body();
        assert(!body.includes('root:') && !body.includes('PRIVATE KEY'), `${url} handed out a local file`);
        assert(body.equals(await (await page.request.get(`${base}${fallback}`)).body()), `${url} is the default icon`);
    }
}

// A markup fault the escaping might have missed still could not run: the policy refuses inline script.
async function policyStopsAMissedEscape(page, seen) {
    const before = seen.errors.length;
    await page.evaluate(() => document.body.insertAdjacentHTML('beforeend',
        '<img src="/images/ok.png" onload="document.title=\'pwned\'">'));
    await page.waitForTimeout(500);
    await nothingRan(page);
    const refused = seen.errors.splice(before);
    assert(refused.some((text) => text.includes('Content Security Policy')), `the policy refused it: ${refused}`);
}

// Another site can neither frame the wizard nor send the session's cookie with its requests.
async function notFramedNorShared(browser, context, base) {
    const [cookie] = await context.cookies(base);
    assert.strictEqual(cookie.sameSite, 'Strict');
    assert(cookie.httpOnly && cookie.secure);
    const other = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const framed = `${base}/summary.html`;
    // The wizard answers the frame, and the browser says that it refused to show the answer there.
    const answered = other.waitForResponse(framed, { timeout: 60000 });
    const refusal = (message) => message.type() === 'error' && /frame-ancestors 'none'|X-Frame-Options/.test(message.text());
    const refused = other.waitForEvent('console', { predicate: refusal, timeout: 60000 })
        .catch(() => { throw new Error('the browser did not say that it refused the frame'); });
    await other.setContent(`<iframe src="${framed}"></iframe>`);
    await Promise.all([answered, refused]);
    const frame = other.frames()[1];
    assert(!frame || !frame.url().startsWith(base), 'the wizard was framed');
}

// Not installed: the name on the summary and the products page, the caution after the choice, the icons.
async function freshSource(browser, wizard) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const seen = watch(page);
    assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
    await nothingRan(page);
    await shownAsText(page, `Moxel Example ${payload}`);
    await iconsAreNotRead(page, wizard.base);

    await page.click('a[href="iup.html"]');
    await page.waitForLoadState('load');
    await nothingRan(page);
    await page.check('#checker_moxel-example');
    // The back end may take a while with the choice on a busy machine.
    await wizard.whileBusy('the page after the choice',
        Promise.all([page.waitForNavigation({ timeout: 0 }), page.click('#continue', { timeout: 0 })]));
    await session.pastTheWait(page, wizard);
    await nothingRan(page);
    await shownAsText(page, `Read this first. ${payload}`);
    await policyStopsAMissedEscape(page, seen);
    await notFramedNorShared(browser, context, wizard.base);
    checkPageHeaders(seen);
    assert.deepStrictEqual(seen.errors, [], 'no errors in the pages');
}

// 1.0.0 installed: the upgrade notice names the product and the article address right after login.
async function installedSource(browser, wizard) {
    const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const seen = watch(page);
    assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
    await nothingRan(page);
    const notice = await page.locator('.msg-warning').textContent();
    assert(notice.includes(`You can upgrade Moxel Example ${payload} 1.0.0 only to Moxel Example ${payload} ` +
        '1.1.0 or earlier.'), notice);
    assert(notice.includes(`https://kb.example/upgrade"><b>${payload}`), notice);
    // Only the address itself is a link, to where it says.
    assert.deepStrictEqual(await page.locator('.msg-warning a').evaluateAll((links) => links.map((a) => a.href)),
        ['https://kb.example/upgrade']);
    await iconsAreNotRead(page, wizard.base);
    checkPageHeaders(seen);
    assert.deepStrictEqual(seen.errors, [], 'no errors in the pages');
}

runInBrowser(nodeModules, 'moxel-hostile-', async (browser, work) => {
    const paths = { installer, sandbox, httpServer, exampleSource: hostileSource(work) };
    const fresh = await session.startInstallerSession(paths, secret);
    try {
        await freshSource(browser, fresh);
    } finally {
        await fresh.stop();
    }
    const installed = await session.startInstallerSession(paths, secret, ['--tier', 'stable,release,testing'],
        [['install', 'moxel-example', '--preset', 'Full']]);
    try {
        await installedSource(browser, installed);
    } finally {
        await installed.stop();
    }
    console.log('browser hostile source tests passed');
});

// The installer binary in web mode, in Debian's headless Chromium: it announces the wizard's URL
// (without the secret),
// its web server answers the login page over HTTPS, the one-time secret logs a browser in and
// lands on the back end's current page, a page opened before its turn leaves the wizard as it was, and
// ending the back end stops the web server with it.
//   node browser-installer.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR
'use strict';

const assert = require('assert');
const session = require('./installer-session');
const { launchChromium } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules] = process.argv.slice(2);

const secret = 'qwertyuiopasdfghjklzxcvbnmqw';

async function isLoginPage(page) {
    return (await page.locator('input[name="password"]').count()) === 1;
}

async function main() {
    const wizard = await session.startInstallerSession({ installer, sandbox, httpServer, exampleSource }, secret);
    let browser = null;
    let stopped = false;
    try {
        assert.match(wizard.url, /^https:\/\/[^/?]+:8447\/$/, 'the announced URL, without the secret');
        assert(!wizard.output.text.includes(secret), 'the secret is not announced');
        assert.match(wizard.output.text, /SHA-256 fingerprint\n {2}([0-9A-F]{2}:){31}[0-9A-F]{2}\n/,
                     'the certificate fingerprint is announced');
        assert(wizard.webServerPid > 0, 'the back end has a web server child');

        browser = await launchChromium(nodeModules);
        const context = await browser.newContext({ ignoreHTTPSErrors: true });
        const page = await context.newPage();

        await page.goto(`${wizard.base}/`);
        assert(await isLoginPage(page), 'without a session the login page answers');

        // The web server asks the back end for its current page over the socket it was given.
        const landed = await session.loginWithSecret(page, wizard);
        assert.strictEqual(landed, `${wizard.base}/summary.html`, 'the secret leads to the current page');
        assert(!(await isLoginPage(page)), 'the secret logs in');
        await page.goto(`${wizard.base}/`);
        assert.strictEqual(page.url(), `${wizard.base}/summary.html`, 'the session stays logged in');

        // Add/Remove Components opened before anything is chosen, as from a bookmark, says so and leaves
        // the wizard as it was: the summary and the products page list the source's product.
        await page.goto(`${wizard.base}/add_components.html`);
        assert.strictEqual((await page.textContent('.msg-error')).trim(), 'releases not selected yet');
        await page.goto(`${wizard.base}/summary.html`);
        assert.match(await page.textContent('#products_summary'), /Moxel Example\s*Not installed/);
        await page.goto(`${wizard.base}/iup.html`);
        assert.strictEqual(await page.locator('#checker_moxel-example').count(), 1, 'the products page lists it');

        const status = await wizard.stop();
        stopped = true;
        assert.strictEqual(status, 2, `an interrupted back end exits with 2:\n${wizard.output.text}`);
        assert(!session.processExists(wizard.webServerPid), 'the web server ended with the back end');
        assert(!(await session.portOpen(session.wizardPort)), 'nothing listens on the wizard port');
        console.log('installer browser tests passed');
    } finally {
        if (browser)
            await browser.close();
        if (!stopped)
            await wizard.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});

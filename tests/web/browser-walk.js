// The web wizard as an administrator walks it, in Debian's headless Chromium, against the installer in
// web mode on the served example source: preferences that would break downloads refused as typed;
// summary, products, installation type, components (cancelled once, which resets the wizard; a choice
// waiting for confirmation left as it was when the page is loaded again), the installation polled to
// its end at 100%, the packages then known to dpkg, and the log as a download. In a second session:
// the product upgraded to its newer release past its check, with that release's patch; a component
// removed, and added again through its settings, where an unticked box means no and a rejected value
// comes with a message, and the settings sent again from a second tab are refused while it installs.
// A screenshot of each page stays in the build tree.
//   node browser-walk.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const session = require('./installer-session');
const { launchChromium, collectErrors } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules, screenshots] = process.argv.slice(2);
const secret = 'walkwalkwalkwalkwalkwalkwalkwa';

// Script errors, failed loads and every poll answer of a page.
function watch(page) {
    const seen = { errors: [], polls: [] };
    collectErrors(page, seen.errors);
    page.on('response', async (response) => {
        if (response.url().includes('/percentage.html'))
            seen.polls.push(await response.text());
    });
    return seen;
}

async function shoot(page, name) {
    await page.screenshot({ path: path.join(screenshots, `walk-${name}.png`), fullPage: true });
}

// The next page may take the back end a while on a busy machine: the click waits for the navigation it
// starts for as long as the back end works on it, and then past the page shown while the back end loads.
async function submit(page, wizard, selector) {
    await wizard.whileBusy(`the page after ${selector} on ${page.url()}`,
        Promise.all([page.waitForNavigation({ timeout: 0 }), page.click(selector, { timeout: 0 })]));
    await session.pastTheWait(page, wizard);
}

// A page of the wizard, loaded for as long as the back end works on it.
async function visit(page, wizard, path) {
    await wizard.whileBusy(path, page.goto(`${wizard.base}${path}`, { timeout: 0 }));
}

// A command's output inside the back end's sandbox.
function inSandbox(backendPid, command) {
    return execFileSync('nsenter', ['-t', String(backendPid), '-m', ...command], { encoding: 'utf8' });
}

// The installed example packages as dpkg sees them inside the back end's sandbox.
function installedPackages(backendPid) {
    return inSandbox(backendPid, ['dpkg-query', '-W', '-f', '${Package} ${Version} ${db:Status-Abbrev}\n',
        'moxel-example-*']).split('\n').filter((line) => line.includes(' ii'));
}

async function chooseProduct(page, wizard, type) {
    await page.click('a[href="iup.html"]');
    await page.waitForLoadState('load');
    await shoot(page, 'products');
    await page.check('#checker_moxel-example');
    assert(await page.isEnabled('#continue'), 'a chosen product enables Continue');
    assert.strictEqual(await page.inputValue('#selected_products'), 'moxel-example');
    await submit(page, wizard, '#continue');
    assert.match(page.url(), /\/installation_types\.html(\?locale=[^&]*)?$/);
    await page.selectOption('#itypes_moxel-example', type);
    assert.strictEqual(await page.textContent('#moxel-example_itypes_desc'), 'The example core only.');
    await page.check('#preview_moxel-example');
    await shoot(page, 'installation-types');
    await submit(page, wizard, '#continue');
    assert.match(page.url(), /\/select_components\.html(\?locale=[^&]*)?$/);
}

// The posted states of the components (base, web).
async function postedComponents(page) {
    return [await page.inputValue('input[name="moxel-example_base"]'),
        await page.inputValue('input[name="moxel-example_web"]')];
}

// The component selects in tree order (base, web): the posted hidden fields follow each choice; web
// without the core brings the dependency warning. Loading the wizard again meanwhile shows the
// selection as it was before that choice.
async function chooseComponents(page, wizard) {
    const actions = page.locator('select.component-action');
    const posted = () => postedComponents(page);
    assert.deepStrictEqual(await posted(), ['install', 'leave'], 'the minimal type preselects the core');
    await actions.nth(1).selectOption('install');
    assert.deepStrictEqual(await posted(), ['install', 'install']);
    await actions.nth(1).selectOption('leave');
    assert.deepStrictEqual(await posted(), ['install', 'leave']);
    for (const reload of [true, false]) {
        await actions.nth(1).selectOption('install');
        await actions.nth(0).selectOption('leave');
        await shoot(page, 'components');
        await submit(page, wizard, '#continue_button');
        // Web needs the core left out: the page comes back with the warning, the core added.
        assert.match(page.url(), /\/select_components\.html(\?locale=[^&]*)?$/);
        assert.strictEqual(await page.textContent('#dependencies_add strong'), 'Moxel example core');
        assert.deepStrictEqual(await posted(), ['install', 'install']);
        await shoot(page, 'components-dependencies');
        if (!reload)
            break;
        await visit(page, wizard, '/');
        assert.match(page.url(), /\/select_components\.html(\?locale=[^&]*)?$/);
        assert.deepStrictEqual(await posted(), ['install', 'leave'], 'loading the page changed the selection');
        assert.strictEqual(await page.locator('#dependencies_warning').count(), 0);
    }
    await submit(page, wizard, '#continue_button');
}

// Cancel on the component page resets the wizard: the summary lists the product, and the wizard's
// address leads there too.
async function cancelComponents(page, seen, wizard) {
    seen.acceptDialogs = true;
    // The clear page sends the browser on to the summary.
    await wizard.whileBusy('the summary after Cancel', Promise.all([
        page.waitForURL(`${wizard.base}/summary.html`, { timeout: 0 }), page.click('#cancel_button')]));
    seen.acceptDialogs = false;
    assert.deepStrictEqual(seen.dialogs, ['Product installation was not finished.\nCancel anyway?']);
    // The reset wizard reads the source again.
    await session.pastTheWait(page, wizard);
    assert.match(page.url(), /\/summary\.html(\?locale=[^&]*)?$/);
    assert.match(await page.textContent('#products_summary'), /Moxel Example\s*Not installed/);
    await visit(page, wizard, '/');
    await session.pastTheWait(page, wizard);
    assert.match(page.url(), /\/summary\.html(\?locale=[^&]*)?$/, 'the wizard starts from the summary again');
}

// Values that would break every download are refused, each field marked with the problem and the
// values kept as typed, the locked source shown as it stands; nothing of them is saved.
async function refusedPreferences(page, wizard) {
    await page.click('a[href="preferences.html"]');
    await page.waitForLoadState('load');
    await page.fill('#target_path', 'cache/moxel');
    await page.check('#use_proxy');
    await page.fill('#proxy_host', 'proxy .example');
    await page.fill('#proxy_port', '70000');
    await submit(page, wizard, '#save_preferences');
    assert.strictEqual(page.url(), `${wizard.base}/preferences.html`);
    const warning = 'Some fields contain improper values. Please specify proper values.';
    assert.deepStrictEqual((await page.locator('.msg-warning').allTextContents()).map((text) => text.trim()),
        [warning, warning], 'the refusal\'s message and the form\'s own warning');
    assert(await page.isVisible('#validation_warning'), 'the form says its fields are invalid');
    assert(await page.isDisabled('#srctype'), 'the source named on the command line stays locked');
    assert.strictEqual(await page.inputValue('#srctype'), 'mirror');
    assert.deepStrictEqual(await page.locator('tr.form-error').evaluateAll((rows) => rows.map((row) => row.id)),
        ['target_row', 'proxy_row']);
    assert.match(await page.textContent('#target_row'), /Please specify an absolute path/);
    assert.match(await page.textContent('#proxy_row'), /host name or IP address.*port number from 1 to 65535/s);
    assert.deepStrictEqual([await page.inputValue('#target_path'), await page.inputValue('#proxy_host'),
        await page.inputValue('#proxy_port')], ['cache/moxel', 'proxy .example', '70000']);
    await shoot(page, 'preferences-refused');
    await visit(page, wizard, '/preferences.html');
    assert(!(await page.isChecked('#use_proxy')), 'the refused proxy was not saved');
    assert.notStrictEqual(await page.inputValue('#target_path'), 'cache/moxel');
    await page.click('a[href="summary.html"]');
    await page.waitForLoadState('load');
}

// From the summary, the web component given an action on the add/remove page.
async function changeWeb(page, wizard, action, step) {
    await page.click('a[href="add_components.html"]');
    await page.waitForLoadState('load');
    assert.match(page.url(), /\/add_components\.html(\?locale=[^&]*)?$/);
    await page.locator('select.component-action').nth(1).selectOption(action);
    assert.strictEqual(await page.inputValue('input[name="moxel-example_web"]'), action);
    await shoot(page, step);
    await submit(page, wizard, '#continue_button');
}

// From the summary, the installed product chosen for an upgrade to its newer release; without
// customising, the wizard goes straight on to the checks.
async function chooseUpgrade(page, wizard) {
    await page.click('a[href="iup.html"]');
    await page.waitForLoadState('load');
    await page.check('#checker_moxel-example');
    await page.selectOption('#rels_moxel-example', 'moxel-example-1.1.0');
    await shoot(page, 'upgrade');
    await submit(page, wizard, '#continue');
}

// The new release's settings, one control of each kind; the yes/no box left unticked is taken as no; a
// port with a letter comes back marked with a message, with the password not shown again, a port
// beyond its bound is refused with the bound, and an emptied port is refused. The valid values are left
// filled in, to be sent.
async function fillSettings(page, wizard) {
    assert.match(page.url(), /\/cp\.html(\?locale=[^&]*)?$/);
    const field = (id) => page.locator(`[id="moxel-example_${id}"]`);
    assert.strictEqual(await field('site_title').inputValue(), 'Moxel example');
    assert.strictEqual(await field('stats_password').inputValue(), '', 'a password is never shown');
    assert(!(await field('compress').isChecked()));
    await field('site_title').fill('Example "site" <b>&');
    await field('stats_password').fill('p"w<d> long');
    await field('theme').selectOption('dark');
    await field('web_port').fill('80o8');
    await shoot(page, 'settings');
    await submit(page, wizard, '#settings_submit');
    assert.match(page.url(), /\/cp\.html(\?locale=[^&]*)?$/);
    assert.deepStrictEqual(await page.locator('.label.form-error .field-name').allTextContents(), ['Port']);
    assert.notStrictEqual((await page.locator('.form-error-description').textContent()).trim(), '',
        'the rejected value comes with a message');
    assert.strictEqual(await field('site_title').inputValue(), 'Example "site" <b>&');
    assert.strictEqual(await field('stats_password').inputValue(), '');
    await shoot(page, 'settings-rejected');
    await field('web_port').fill('70000');
    await submit(page, wizard, '#settings_submit');
    assert.match(await page.locator('.form-error-description').textContent(), /from 1 to 65535/,
        'a port beyond its bound says which');
    assert.strictEqual(await field('web_port').inputValue(), '70000');
    await field('web_port').fill('');
    await submit(page, wizard, '#settings_submit');
    assert.deepStrictEqual(await page.locator('.label.form-error .field-name').allTextContents(), ['Port'],
        'an emptied port is refused');
    await field('compress').check();
    await field('web_port').fill('8088');
}

// The check of the web component warns about the local stylesheet; the upgrade needs the box ticked.
async function confirmExamination(page, wizard) {
    assert.match(page.url(), /\/examine\.html(\?locale=[^&]*)?$/);
    assert.deepStrictEqual(await page.locator('.warning-name').allTextContents(), ['Local stylesheet']);
    assert.match(await page.textContent('#content'), /local\.css is kept as it is/);
    await shoot(page, 'examination');
    await page.check('#strong_yes');
    await submit(page, wizard, '#examine_submit');
}

// The settings sent from a second tab once the first has started the installation are refused, with the
// back end's text; that tab does not poll the installation's progress, which stays the first tab's.
async function settingsOfASecondTab(tab, first, wizard) {
    await tab.bringToFront();
    const polls = [];
    tab.on('request', (request) => {
        if (new URL(request.url()).pathname === '/percentage.html')
            polls.push(request.url());
    });
    await submit(tab, wizard, '#settings_submit');
    assert.match(tab.url(), /\/cp\.html(\?locale=[^&]*)?$/);
    assert.match(await tab.textContent('.msg-error'), /background installation task in progress/);
    assert.deepStrictEqual(polls, [], 'the refused tab polled the progress');
    await tab.close();
    await first.bringToFront();
}

// Polls the progress page until its success or error note shows; every poll answer is JSON.
async function followProgress(page, wizard, seen, step) {
    assert.match(page.url(), /\/install_progress\.html(\?locale=[^&]*)?$/);
    seen.polls.length = 0;
    await shoot(page, `${step}-progress`);
    await wizard.whileBusy(`the end of the ${step}`,
        page.locator('#success_note:visible, #error_note:visible').first().waitFor({ timeout: 0 }));
    await shoot(page, `${step}-completed`);
    assert(!(await page.isVisible('#error_note')), `the ${step} failed:\n${await page.textContent('#console')}`);
    assert(seen.polls.length > 0, 'the page polled');
    for (const reply of seen.polls)
        assert.doesNotThrow(() => JSON.parse(reply), `a poll answer is not JSON: ${reply}`);
    // The product went through to the end.
    const products = seen.polls.map((reply) => JSON.parse(reply)).filter((reply) => reply.length > 0)
        .map((reply) => reply[0]).filter((list) => list.length > 0);
    const last = products[products.length - 1][0];
    assert.deepStrictEqual([last.status, last.percentage], ['completed', '100'], JSON.stringify(products));
    assert(await page.isVisible('#moxel-example_ok'));
}

async function downloadLog(page, base) {
    const reply = await page.request.get(`${base}/log.html`);
    assert.strictEqual(reply.status(), 200);
    assert.match(reply.headers()['content-disposition'] || '', /attachment/, 'the log comes as a download');
    assert((await reply.text()).includes('moxel-example-core'), 'the log tells of the installed packages');
}

// A page logged in to a new session, watched for errors; walk(page, wizard, seen) runs on it.
async function inSession(browser, args, preparation, walk) {
    const wizard = await session.startInstallerSession({ installer, sandbox, httpServer, exampleSource }, secret,
        args, preparation);
    try {
        const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
        const seen = watch(page);
        seen.dialogs = [];
        page.on('dialog', (dialog) => {
            if (seen.acceptDialogs) {
                seen.dialogs.push(dialog.message());
                dialog.accept();
                return;
            }
            seen.errors.push(`dialog: ${dialog.message()}`);
            dialog.dismiss();
        });
        assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
        await walk(page, wizard, seen);
        assert.deepStrictEqual(seen.errors, [], 'no errors in the pages');
    } finally {
        await wizard.stop();
    }
}

// Installs the product.
async function install(page, wizard, seen) {
    assert.match(await page.textContent('#products_summary'), /Moxel Example\s*Not installed/);
    await shoot(page, 'summary');
    await refusedPreferences(page, wizard);
    await chooseProduct(page, wizard, 'Minimal');
    await cancelComponents(page, seen, wizard);
    await chooseProduct(page, wizard, 'Minimal');
    await chooseComponents(page, wizard);
    await followProgress(page, wizard, seen, 'install');
    assert.deepStrictEqual(installedPackages(wizard.backendPid),
        ['moxel-example-core 1.0.0-1 ii ', 'moxel-example-web 1.0.0-1 ii ']);
    await downloadLog(page, wizard.base);
    await submit(page, wizard, '#successor_button');
    assert.match(await page.textContent('#products_summary'), /Moxel Example Sample Version 1\.0\.0/);
    await shoot(page, 'summary-installed');
}

// Upgrades the installed product to 1.1.0 past its check, with its patch; removes the web component and
// adds it again through its settings, which are then saved.
async function upgradeRemoveAndAdd(page, wizard, seen) {
    const settingsFile = '/usr/local/zeq/moxel-example.settings';
    const css = '/opt/moxel-example/moxel-example-web/local.css';
    inSandbox(wizard.backendPid, ['sh', '-c', `echo "body { }" > ${css}`]);
    await chooseUpgrade(page, wizard);
    await confirmExamination(page, wizard);
    await followProgress(page, wizard, seen, 'upgrade');
    assert.deepStrictEqual(installedPackages(wizard.backendPid),
        ['moxel-example-core 1.1.0-1 ii ', 'moxel-example-web 1.1.0-1 ii ']);
    assert.strictEqual(inSandbox(wizard.backendPid, ['cat', '/opt/moxel-example/PATCHED']),
        'Moxel example 1.1.0, patch 1 applied.\n');
    inSandbox(wizard.backendPid, ['rm', css]);
    await submit(page, wizard, '#successor_button');
    assert.match(await page.textContent('#products_summary'), /Moxel Example Sample Version 1\.1\.0/);

    await changeWeb(page, wizard, 'remove', 'remove-component');
    await followProgress(page, wizard, seen, 'remove');
    assert.deepStrictEqual(installedPackages(wizard.backendPid), ['moxel-example-core 1.1.0-1 ii ']);
    await submit(page, wizard, '#successor_button');

    await changeWeb(page, wizard, 'install', 'add-component');
    await fillSettings(page, wizard);
    // No screenshot is taken while the second tab is open: headless Chromium may draw only one of them.
    const secondTab = await page.context().newPage();
    await visit(secondTab, wizard, '/cp.html');
    await page.bringToFront();
    await submit(page, wizard, '#settings_submit');
    await settingsOfASecondTab(secondTab, page, wizard);
    await followProgress(page, wizard, seen, 'add');
    assert.deepStrictEqual(installedPackages(wizard.backendPid),
        ['moxel-example-core 1.1.0-1 ii ', 'moxel-example-web 1.1.0-1 ii ']);
    // The password given before the rejected port stands, and the static text is there as the console
    // writes it; only root may read the file.
    assert.strictEqual(inSandbox(wizard.backendPid, ['stat', '-c', '%a %U', settingsFile]), '600 root\n');
    assert.strictEqual(inSandbox(wizard.backendPid, ['cat', settingsFile]),
        'site_title="Example \\"site\\" <b>&"\nstats_password="p\\"w<d> long"\ncompress="true"\n' +
        'theme="dark"\nweb_port="8088"\nweb_note="The pages are served from /opt/moxel-example."\n');
    await submit(page, wizard, '#successor_button');
    await shoot(page, 'summary-upgraded');
}

async function main() {
    fs.mkdirSync(screenshots, { recursive: true });
    const browser = await launchChromium(nodeModules);
    try {
        await inSession(browser, [], [], install);
        // The newer release is in the testing tier, which the web wizard offers only when asked; the
        // older one is installed from the command line first.
        await inSession(browser, ['--tier', 'stable,release,testing'],
            [['install', 'moxel-example', '--preset', 'Full']], upgradeRemoveAndAdd);
        console.log('browser wizard walk passed');
    } finally {
        await browser.close();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});

// The progress page in Debian's headless Chromium, behind a scripted back end whose polls run from
// waiting to completed (and, in a second run, to failed): every poll parses as JSON, the rows and
// gauges follow the states, console text with markup, quotes, backslashes and line separators is
// shown as text, and the final button appears. Product icons are PNG images. Screenshots are kept in
// SCREENSHOT_DIR.
//   node browser-progress.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, waitUntil, collectErrors, runInBrowser } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, screenshotDir] = process.argv.slice(2);
const secret = 'progressbrowserprogressbrows';
const hostileId = 'q"\'<&>';

function xmlEscape(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

// One answer: [id, status, percentage] per product, then the console text as the back end writes it.
function answer(products, consoleText) {
    const rows = products.map(([id, status, percentage]) =>
        `<product id="${xmlEscape(id)}" name="&lt;b&gt;${xmlEscape(id)}&lt;/b&gt;" action="install" ` +
        `version="1.0" codename="One"><progress${status ? ` status="${status}"` : ''}` +
        `${percentage === undefined ? '' : ` percentage="${percentage}"`}/></product>`).join('');
    return '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<dizadizezeroz status="ok">' +
        `<products>${rows}</products><console>${xmlEscape(consoleText)}</console></dizadizezeroz>\n`;
}

// The new console lines of a poll, as a quoted script string of markup with "<br>" before line ends.
const hostileDelta = '"&lt;img src=x onerror=&quot;window.injected=1&quot;&gt; back\\\\slash \\/ &apos;q&apos;<br>\\n' +
    '  aligned   cols\\tTab\\f\u2028\u2029<br>\\n"';
const hostileText = '<img src=x onerror="window.injected=1"> back\\slash / \'q\'\n  aligned   cols\tTab\f\u2028\u2029\n';
const wholeLog = 'Preparing <packages> & "keys"<br />\n<script>window.injected=2</script><br />\n';
const wholeLogText = 'Preparing <packages> & "keys"\n<script>window.injected=2</script>\n';

// Each state holds for two polls, so that the page can be looked at in between.
function polls(lastState) {
    return [
        answer([['a', 'waiting', 0], [hostileId, 'waiting', 0]], '""'),
        answer([['a', 'in_progress', 40], [hostileId, 'started', 0]], hostileDelta),
        answer([['a', 'in_progress', 40], [hostileId, 'started', 0]], '""'),
        answer([['a', 'in_progress', 150], [hostileId, 'in_progress']], '"next"'),
        answer([['a', 'in_progress', 150], [hostileId, 'in_progress']], '""'),
        answer([['a', 'completed', 100], ['skipped'], [hostileId, 'in_progress', 0]], '""'),
        answer([['a', 'completed', 100], ['skipped'], [hostileId, lastState, 0]], '"done<br>\\n"'),
    ].join('');
}

async function startServer(work, name, files) {
    const port = await freePort();
    const env = Object.assign({}, process.env, { WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0' });
    for (const [command, text] of Object.entries(files)) {
        const file = path.join(work, `${name}-${command}.xml`);
        fs.writeFileSync(file, text);
        env[`ANSWER_${command}`] = file;
    }
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, `commands-${name}`), 'installation'],
        { stdio: ['ignore', 'ignore', 'inherit'], env });
    await waitForPort(port);
    return { server, base: `http://127.0.0.1:${port}` };
}

// Counts, in the page, the progress polls sent, those answered (after the page's own handler ran), and
// those scheduled but not yet sent.
function countProgressPolls() {
    const polls = { sent: 0, answered: 0, scheduled: 0 };
    window.progressPolls = polls;
    const schedule = window.setTimeout;
    window.setTimeout = function (callback, ...rest) {
        if (typeof callback !== 'function' || callback.name !== 'pollProgress')
            return schedule.call(this, callback, ...rest);
        polls.scheduled++;
        return schedule.call(this, () => { polls.scheduled--; callback(); }, ...rest);
    };
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        this.isProgressPoll = String(url).endsWith('/percentage.html');
        return open.call(this, method, url, ...rest);
    };
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (...args) {
        if (this.isProgressPoll) {
            polls.sent++;
            this.addEventListener('loadend', () => { polls.answered++; });
        }
        return send.apply(this, args);
    };
}

async function newPage(browser, errors, replies) {
    const page = await (await browser.newContext()).newPage();
    await page.addInitScript(countProgressPolls);
    collectErrors(page, errors);
    page.on('dialog', (dialog) => { errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });
    page.on('response', async (response) => {
        if (response.url().endsWith('/percentage.html'))
            replies.push(await response.text());
    });
    return page;
}

const shown = (page, id) => page.evaluate((id) => {
    const element = document.getElementById(id);
    return element !== null && getComputedStyle(element).display !== 'none';
}, id);

// The error log is downloaded without leaving the page: the icons on their way stay asked for.
async function downloadLogKeepingIcons(page) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#error_note a')]);
    assert.strictEqual(fs.readFileSync(await download.path(), 'utf8'), 'Installing <moxel> & "friends"\nDone.\n');
    assert.deepStrictEqual(await page.evaluate(() => Array.from(document.querySelectorAll('img[data-icon]'))
        .filter((image) => !image.complete).map((image) => image.hasAttribute('src'))), [true, true],
    'icons still on their way after the download');
}

// Runs the page until the script stops polling; the replies it read, each parsed. With holdIcons, the
// browser holds the product icons unanswered, and the error log is downloaded at the end.
async function runToEnd(browser, work, name, lastState, errors, holdIcons = false) {
    const replies = [];
    const { server, base } = await startServer(work, name, {
        get_progress: answer([['a', 'waiting', 0], [hostileId, 'waiting', 0]], wholeLog),
        get_progress_delta: polls(lastState),
        ...(holdIcons ? { get_log: fs.readFileSync(path.join(answersDir, 'log.xml'), 'utf8') } : {}),
    });
    try {
        const page = await newPage(browser, errors, replies);
        if (holdIcons)
            await page.route(/_product_icon\?/, () => {});
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/install_progress.html`, { waitUntil: 'load' });
        assert(!(await shown(page, 'successor')), 'the final button waits while products wait');
        assert.strictEqual(await page.evaluate(() => document.getElementById('console').style.height), '300px');

        // The gauge follows the percentage, counted up to 100.
        await waitUntil(page, () => document.getElementById('a_filled_part').style.width === '40%');
        assert.strictEqual(await page.evaluate(() => document.getElementById('a_empty_part').style.width), '60%');
        assert(await shown(page, 'a_progress') && await shown(page, 'a_filled_half1'));
        assert(!(await shown(page, 'a_end_image_filled')));
        assert(await shown(page, `${hostileId}_inprogress`) && !(await shown(page, `${hostileId}_waiting`)));
        await waitUntil(page, () => document.getElementById('a_filled_part').style.width === '100%');
        assert(await shown(page, 'a_end_image_filled') && await shown(page, 'a_filled_half2'));

        await waitUntil(page, () => getComputedStyle(document.getElementById('successor')).display !== 'none',
            null, 20000);
        await page.screenshot({ path: path.join(screenshotDir, `progress-${name}.png`), fullPage: true });

        // After its seventh answer the script has no further poll on its way.
        await waitUntil(page, () => window.progressPolls.answered >= 7);
        assert.deepStrictEqual(await page.evaluate(() => window.progressPolls),
            { sent: 7, answered: 7, scheduled: 0 }, 'the script polls until nothing runs any more');
        for (let wait = 0; wait < 600 && replies.length < 7; ++wait)
            await new Promise((resolve) => setTimeout(resolve, 50));
        assert.strictEqual(replies.length, 7);
        const parsed = replies.map((text) => JSON.parse(text));
        assert.deepStrictEqual(parsed[5][0].map((product) => product.prodId), ['a', hostileId], 'skipped product');
        assert.strictEqual(parsed[1][1][0].output, hostileText);
        assert.strictEqual(await page.evaluate(() => document.getElementById('console').textContent),
            `${wholeLogText}${hostileText}nextdone\n`, 'console text is shown as text');
        assert.strictEqual(await page.evaluate(() => window.injected), undefined, 'no markup from the log runs');
        assert.strictEqual(await page.locator('#progress_table th .product').first().textContent(),
            '<b>a</b> One Version 1.0');
        assert(await shown(page, 'a_ok') && !(await shown(page, 'a_progress')));
        assert(await shown(page, 'inactivity_note') && !(await shown(page, 'progress_indicator')));
        if (holdIcons)
            await downloadLogKeepingIcons(page);
        return page;
    } finally {
        server.kill('SIGTERM');
    }
}

// An icon from the back end and the built-in ones, read by the browser as images.
async function icons(browser, work, errors) {
    const png = fs.readFileSync(path.join(answersDir, '../../../web_ui/static/images/ok.png'));
    const lines = png.toString('base64').match(/.{1,76}/g).join('&#x0D;&#x0A;');
    const { server, base } = await startServer(work, 'icons', {
        get_product_icon: '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<dizadizezeroz status="ok">' +
            `<data encoding="base64">${lines}&#x0D;&#x0A;</data></dizadizezeroz>\n`,
    });
    try {
        const page = await newPage(browser, errors, []);
        await page.goto(`${base}/?secret=${secret}`);
        for (const url of ['/get_enabled_product_icon?prod_id=a', '/get_enabled_product_icon?prod_id=',
            '/get_disabled_product_icon?prod_id=']) {
            const image = await page.evaluate((src) => fetch(src).then(async (reply) => {
                const bytes = new Uint8Array(await reply.arrayBuffer());
                const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
                return { type: reply.headers.get('Content-Type'), width: bitmap.width, head: Array.from(bytes.slice(1, 4)) };
            }), url);
            assert.strictEqual(image.type, 'image/png', url);
            assert(image.width > 0, `${url} decodes`);
            assert.strictEqual(String.fromCharCode(...image.head), 'PNG', url);
        }
        const fetched = await page.evaluate(() => fetch('/get_enabled_product_icon?prod_id=a')
            .then((reply) => reply.arrayBuffer()).then((buffer) => Array.from(new Uint8Array(buffer))));
        assert.deepStrictEqual(Buffer.from(fetched), png, 'the back end icon arrives unchanged');
    } finally {
        server.kill('SIGTERM');
    }
}

fs.mkdirSync(screenshotDir, { recursive: true });
runInBrowser(nodeModules, 'moxel-progress-', async (browser, work) => {
    const errors = [];

    const completed = await runToEnd(browser, work, 'completed', 'completed', errors);
    assert(await shown(completed, 'success_note') && !(await shown(completed, 'error_note')));
    assert(await shown(completed, `${hostileId}_ok`));

    const failed = await runToEnd(browser, work, 'failed', 'failed', errors, true);
    assert(await shown(failed, 'error_note') && !(await shown(failed, 'success_note')));
    assert(await shown(failed, `${hostileId}_error`));
    assert.strictEqual(await failed.getAttribute('#error_note a', 'href'), 'log.html');

    await icons(browser, work, errors);
    assert.deepStrictEqual(errors, [], 'no script errors');
    console.log('browser progress tests passed');
});

// The built installer as the web wizard's back end, for browser tests: started inside
// tests/sandbox/run with --web-interface on the example source, which is served over HTTP on
// 127.0.0.1, with a one-time secret to log a browser in.
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');
const { spawn } = require('child_process');

const wizardPort = 8447;

function delay(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

function portOpen(port) {
    return new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
        socket.on('error', () => resolve(false));
    });
}

// The ids of a process's children (empty once it has gone).
function childrenOf(pid) {
    try {
        return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/)
            .filter(Boolean).map(Number);
    } catch (error) {
        return [];
    }
}

function processExists(pid) {
    return fs.existsSync(`/proc/${pid}`);
}

// Resolves with the first match of pattern in the text a stream has produced so far.
function waitForOutput(output, pattern, what, timeoutMs) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what} in:\n${output.text}`)), timeoutMs);
        const check = () => {
            const found = pattern.exec(output.text);
            if (found) {
                clearTimeout(timer);
                output.listeners.delete(check);
                resolve(found);
            }
        };
        output.listeners.add(check);
        check();
    });
}

function collect(streams) {
    const output = { text: '', listeners: new Set() };
    for (const stream of streams)
        stream.on('data', (chunk) => {
            output.text += chunk.toString();
            for (const listener of [...output.listeners])
                listener();
        });
    return output;
}

// The files of root over HTTP on 127.0.0.1 (tests/fixtures/servers/httpserver.py, with its further
// arguments, such as a rules file); resolves with the server's process and address.
async function serveFiles(httpServer, root, serverArguments = []) {
    const server = spawn(httpServer, ['--root', root, ...serverArguments], { stdio: ['ignore', 'pipe', 'inherit'] });
    const output = collect([server.stdout]);
    const [, port] = await waitForOutput(output, /^PORT (\d+)$/m, 'port of the source server', 30000);
    return { process: server, url: `http://127.0.0.1:${port}/` };
}

// The sandboxed command: on apt set up as a new machine's, with a local source of the system's release
// (tests/fixtures/apt/new-machine-apt.sh), so that the host's apt set-up does not steer the run, the
// installer in web mode, after the installer runs of `preparation` (lists of arguments, each given the
// source too), which must succeed. The back end replaces the shell that ran them, so it stays the
// sandbox's one child.
function sandboxCommand(paths, sourceUrl, extraArguments, preparation) {
    const web = [paths.installer, '--web-interface', '--disable-browser', '--source', sourceUrl, ...extraArguments];
    const quote = (word) => `'${word.replace(/'/g, `'\\''`)}'`;
    const newMachineApt = path.join(path.dirname(paths.sandbox), '..', 'fixtures', 'apt', 'new-machine-apt.sh');
    const steps = [`${quote(newMachineApt)} /tmp/system-release`];
    // They run as an administrator's commands would, without the web wizard's secret.
    for (const args of preparation)
        steps.push(['env', '-u', 'WEB_SECRET', paths.installer, ...args, '--source', sourceUrl].map(quote).join(' ') +
            ' >&2');
    return ['sh', '-c', `set -e\n${steps.join('\n')}\nexec "$@"`, 'sh', ...web];
}

// paths: { installer, sandbox, httpServer, exampleSource, startSource }; the installer starts on
// startSource when it is given, else on the served example source; preparation: installer runs before
// the web interface starts (see sandboxCommand). The session's fields: url (as the installer announced
// it), base (the same scheme and port on 127.0.0.1), secret, sourceUrl (the served example source),
// backendPid, webServerPid, output (all the installer wrote), and stop(), which sends SIGTERM to the back
// end alone and resolves with its exit status.
async function startInstallerSession(paths, secret, extraArguments = [], preparation = []) {
    for (let i = 0; await portOpen(wizardPort); ++i) {
        if (i === 600)
            throw new Error(`waited 60 s for port ${wizardPort} to be free`);
        await delay(100);
    }
    const source = await serveFiles(paths.httpServer, paths.exampleSource);
    const startSource = paths.startSource || source.url;
    const sandbox = spawn(paths.sandbox, sandboxCommand(paths, startSource, extraArguments, preparation), {
            cwd: '/',
            stdio: ['ignore', 'pipe', 'pipe'],
            env: Object.assign({}, process.env, { WEB_SECRET: secret }),
        });
    const output = collect([sandbox.stdout, sandbox.stderr]);
    const exited = new Promise((resolve) => sandbox.on('exit', (code, signal) => resolve(signal || code)));
    const stopSource = () => source.process.kill('SIGTERM');
    try {
        // Before it announces the address the installer refreshes the system's package lists, which
        // come from the network and take minutes on a busy machine.
        const [, url] = await Promise.race([
            waitForOutput(output, /Please visit (\S+) in your browser/, 'announced URL', 300000),
            exited.then((status) => { throw new Error(`the sandbox ended (${status}):\n${output.text}`); })]);
        // The sandbox execs unshare, whose one child is the sandbox's init; the installer is the init's one
        // child, and the web server is the installer's.
        const [init] = childrenOf(sandbox.pid);
        const [backendPid] = childrenOf(init);
        const [webServerPid] = childrenOf(backendPid);
        const announced = new URL(url);
        const base = `${announced.protocol}//127.0.0.1:${announced.port}`;
        return {
            url, base, secret, sourceUrl: source.url, backendPid, webServerPid, output,
            async stop() {
                process.kill(backendPid, 'SIGTERM');
                const status = await exited;
                stopSource();
                return status;
            },
        };
    } catch (error) {
        sandbox.kill('SIGKILL');
        stopSource();
        throw error;
    }
}

// Logs a fresh page in with the session's secret; resolves with the address it landed on. The first page
// waits for the back end to read the source, which takes a while on a busy machine; with `pastWait` the
// page is then followed past the wait shown while the back end loads.
async function loginWithSecret(page, session, pastWait = true) {
    await page.goto(`${session.base}/?secret=${session.secret}`, { timeout: 120000 });
    await page.waitForLoadState('load');
    const landed = page.url();
    if (pastWait)
        await pastTheWait(page);
    return landed;
}

// Resolves once the page is no longer the wait shown while the back end loads the source: that page
// reloads itself after 5 s, at the page the back end then considers current.
async function pastTheWait(page, timeoutMs = 120000) {
    const deadline = Date.now() + timeoutMs;
    while (await page.locator('h2.wait-notice').count() > 0) {
        if (Date.now() > deadline)
            throw new Error(`${page.url()} still waits for the back end after ${timeoutMs} ms`);
        await page.waitForNavigation({ timeout: 30000 });
    }
}

module.exports = { startInstallerSession, loginWithSecret, pastTheWait, serveFiles, childrenOf, processExists, portOpen, wizardPort };

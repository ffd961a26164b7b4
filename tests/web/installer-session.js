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

// Resolves with the first match of pattern in the text a stream has produced so far; with a time-out
// of 0 it waits for as long as it takes.
function waitForOutput(output, pattern, what, timeoutMs) {
    return new Promise((resolve, reject) => {
        const timer = timeoutMs > 0 ?
            setTimeout(() => reject(new Error(`no ${what} in:\n${output.text}`)), timeoutMs) : null;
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

// A wait for the back end fails once the back end has shown no progress for quietLimitMs: on a busy
// machine it works slowly, but it works. No wait lasts longer than waitLimitMs in all.
const quietLimitMs = 180000;
const waitLimitMs = 20 * 60 * 1000;

// The processor time, in clock ticks, that a process's threads have used, with that of its children
// it has reaped; without `withMainThread` its main thread's own time is left out.
function processTicks(pid, withMainThread) {
    const ticksOf = (statFile) => {
        const stat = fs.readFileSync(statFile, 'utf8');
        // The fields after the command name, which may hold blanks and parentheses: state is the first.
        return stat.slice(stat.lastIndexOf(')') + 2).split(' ').map(Number);
    };
    const [, , , , , , , , , , , utime, stime, cutime, cstime] = ticksOf(`/proc/${pid}/stat`);
    if (withMainThread)
        return utime + stime + cutime + cstime;
    const [, , , , , , , , , , , mainUtime, mainStime] = ticksOf(`/proc/${pid}/task/${pid}/stat`);
    return utime + stime - mainUtime - mainStime + cutime + cstime;
}

// The children of every thread of a process (a child forked by a thread of its own is listed there).
function childrenOfThreads(pid) {
    let children = [];
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
            children = children.concat(fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim()
                .split(/\s+/).filter(Boolean).map(Number));
        } catch (error) {
            // the thread has ended
        }
    }
    return children;
}

// What the processes from rootPid down have done so far, but for the processes of `excluded` and below
// them and for the main thread of rootPid, which answers the pages and so the waiting test itself: the
// processor time of the others and the size of the installer's logs in the root's file system. Any
// change is progress.
function progressOf(rootPid, excluded) {
    let ticks = 0;
    const add = (pid, withMainThread) => {
        try {
            ticks += processTicks(pid, withMainThread);
            for (const child of childrenOfThreads(pid))
                if (!excluded.includes(child))
                    add(child, true);
        } catch (error) {
            // the process has ended: its time now counts with its parent's
        }
    };
    add(rootPid, false);
    let logBytes = 0;
    const logs = `/proc/${rootPid}/root/var/log/moxel/install`;
    try {
        for (const name of fs.readdirSync(logs))
            logBytes += fs.statSync(`${logs}/${name}`).size;
    } catch (error) {
        // no log yet
    }
    return `${ticks} ticks, ${logBytes} log bytes`;
}

// Resolves as `wait` (a promise that has no limit of its own) does while the processes from rootPid
// down (see progressOf) show progress; fails saying what it waited for once they have shown none for
// quietLimitMs, or after waitLimitMs in all.
function whileProgressing(rootPid, excluded, what, wait) {
    const started = Date.now();
    let seen = progressOf(rootPid, excluded);
    let lastChange = started;
    let watch = null;
    const stalled = new Promise((resolve, reject) => {
        watch = setInterval(() => {
            const now = Date.now();
            const progress = progressOf(rootPid, excluded);
            if (progress !== seen) {
                seen = progress;
                lastChange = now;
            }
            if (now - lastChange > quietLimitMs || now - started > waitLimitMs)
                reject(new Error(`${what}: still waiting after ${now - started} ms, the installer showing no ` +
                    `progress for the last ${now - lastChange} ms (${seen})`));
        }, 1000);
    });
    // Once the wait has failed, what it waited on may still end, or fail when the page goes.
    wait.catch(() => {});
    return Promise.race([wait, stalled]).finally(() => clearInterval(watch));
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
// backendPid, webServerPid, output (all the installer wrote), whileBusy(what, wait), which waits for the
// promise `wait` while the back end shows progress, and stop(), which sends SIGTERM to the back end alone
// and resolves with its exit status.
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
        // Before the address is announced the preparation runs: installations, which take minutes on a
        // busy machine.
        const [, url] = await whileProgressing(sandbox.pid, [], 'the announced URL', Promise.race([
            waitForOutput(output, /Please visit (\S+) in your browser/, 'announced URL', 0),
            exited.then((status) => { throw new Error(`the sandbox ended (${status}):\n${output.text}`); })]));
        // The sandbox execs unshare, whose one child is the sandbox's init; the installer is the init's one
        // child, and the web server is the installer's.
        const [init] = childrenOf(sandbox.pid);
        const [backendPid] = childrenOf(init);
        const [webServerPid] = childrenOf(backendPid);
        const announced = new URL(url);
        const base = `${announced.protocol}//127.0.0.1:${announced.port}`;
        return {
            url, base, secret, sourceUrl: source.url, backendPid, webServerPid, output,
            // Resolves as `wait`, a promise without a limit of its own, does while the back end works.
            whileBusy(what, wait) {
                return whileProgressing(backendPid, [webServerPid], what, wait);
            },
            // A back end that has ended already is not signalled; the source is stopped whatever happens.
            async stop() {
                try {
                    try {
                        process.kill(backendPid, 'SIGTERM');
                    } catch (error) {
                        if (error.code !== 'ESRCH')
                            throw error;
                    }
                    return await exited;
                } finally {
                    stopSource();
                }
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
    await session.whileBusy('the first page',
        page.goto(`${session.base}/?secret=${session.secret}`, { timeout: 0 }));
    await page.waitForLoadState('load');
    const landed = page.url();
    if (pastWait)
        await pastTheWait(page, session);
    return landed;
}

// Resolves once the page is no longer the wait shown while the back end loads the source: that page
// reloads itself after 5 s, at the page the back end then considers current.
async function pastTheWait(page, session) {
    const waitingFrom = page.url();
    await session.whileBusy(`${waitingFrom} past the wait for the back end`, (async () => {
        while (await page.locator('h2.wait-notice').count() > 0)
            await page.waitForNavigation({ timeout: 0 });
    })());
}

module.exports = { startInstallerSession, loginWithSecret, pastTheWait, serveFiles, childrenOf, processExists, portOpen, wizardPort };

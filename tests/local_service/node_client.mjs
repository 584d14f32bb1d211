// A second, independent client for the local service, built on Node's own crypto: fetches both public
// keys, performs both handshakes, then sends one sealed REST request and opens the sealed reply.
// Usage: node node_client.mjs ORIGIN TOKEN PATH BODY_JSON [METHOD]. An empty TOKEN sends no "Authorization";
// METHOD is POST unless given, and a GET sends no body. Prints one JSON object; exits 1 on failure.
import crypto from 'node:crypto';

const [origin, token, path, bodyText, method = 'POST'] = process.argv.slice(2);

async function getJson(url, init) {
    const response = await fetch(url, init);
    return { status: response.status, headers: response.headers, text: await response.text() };
}

async function handshake(base) {
    const keyReply = JSON.parse((await getJson(`${origin}${base}/crypto/public-key`)).text);
    const { kid, key } = keyReply.result;
    const sessionKey = crypto.randomBytes(32);
    const wrapped = crypto.publicEncrypt(
        { key, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' }, sessionKey);
    const reply = await getJson(`${origin}${base}/crypto/handshake`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ Kid: kid, EncSessionKey: wrapped.toString('base64') }),
    });
    const { sessionId, expMinutes } = JSON.parse(reply.text).result;
    return { kid, sessionKey, sessionId, expMinutes };
}

function seal(session, plaintext) {
    const nonce = crypto.randomBytes(12);
    const cipher = crypto.createCipheriv('aes-256-gcm', session.sessionKey, nonce, { authTagLength: 16 });
    const ciphertext = Buffer.concat([cipher.update(plaintext, 'utf8'), cipher.final()]);
    return {
        sessionId: session.sessionId, kid: session.kid, ver: '1', nonce: nonce.toString('base64'),
        ciphertext: ciphertext.toString('base64'), tag: cipher.getAuthTag().toString('base64'),
    };
}

function open(session, envelope) {
    const decipher = crypto.createDecipheriv('aes-256-gcm', session.sessionKey,
        Buffer.from(envelope.nonce, 'base64'), { authTagLength: 16 });
    if (typeof envelope.aad === 'string' && envelope.aad.length > 0) {
        decipher.setAAD(Buffer.from(envelope.aad, 'base64'));
    }
    decipher.setAuthTag(Buffer.from(envelope.tag, 'base64'));
    const plain = Buffer.concat([decipher.update(Buffer.from(envelope.ciphertext, 'base64')), decipher.final()]);
    return JSON.parse(plain.toString('utf8'));
}

try {
    const rest = await handshake('/chatapi');
    const hub = await handshake('/imapi');
    const headers = { 'X-Enc': '1', 'X-Enc-Kid': rest.kid, 'X-Enc-SessionId': rest.sessionId };
    if (token) {
        headers['Authorization'] = `Bearer ${token}`;
    }
    const init = { method, headers };
    if (method !== 'GET') {
        headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(seal(rest, bodyText));
    }
    const reply = await getJson(`${origin}/chatapi${path}`, init);
    const envelope = JSON.parse(reply.text);
    console.log(JSON.stringify({
        rest: { sessionId: rest.sessionId, expMinutes: rest.expMinutes },
        hub: { sessionId: hub.sessionId, expMinutes: hub.expMinutes },
        status: reply.status,
        contentType: reply.headers.get('content-type'),
        xEnc: reply.headers.get('x-enc'),
        xEncKid: reply.headers.get('x-enc-kid'),
        xEncSessionId: reply.headers.get('x-enc-sessionid'),
        envelopeSessionId: envelope.sessionId,
        reply: open(rest, envelope),
    }));
} catch (error) {
    console.error(String(error && error.stack || error));
    process.exit(1);
}

// Opens what the client produced, with Node's own crypto: unwraps the session key with the private key
// (RSA-OAEP, SHA-256 and MGF1-SHA-256) and opens the AES-256-GCM envelope, checking its additional data.
// stdin: {"privateKeyPem", "wrappedKey", "envelope"}  stdout: {"plaintext", "aad"}
'use strict';
const crypto = require('crypto');

const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const key = crypto.privateDecrypt(
  { key: input.privateKeyPem, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' },
  Buffer.from(input.wrappedKey, 'base64'));
const env = JSON.parse(input.envelope);
if (env.ver !== '1') throw new Error('unexpected ver ' + env.ver);
const nonce = Buffer.from(env.nonce, 'base64');
const tag = Buffer.from(env.tag, 'base64');
if (nonce.length !== 12 || tag.length !== 16) throw new Error('bad nonce or tag length');
const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce, { authTagLength: 16 });
const aad = env.aad ? Buffer.from(env.aad, 'base64') : null;
if (aad) decipher.setAAD(aad);
decipher.setAuthTag(tag);
const plaintext = Buffer.concat([decipher.update(Buffer.from(env.ciphertext, 'base64')), decipher.final()]);
process.stdout.write(JSON.stringify({ plaintext: plaintext.toString('utf8'), aad: aad ? aad.toString('utf8') : null }));

// Plays the other side with Node's own crypto: draws a 32-byte key, wraps it with RSA-OAEP (SHA-256 for the
// hash and MGF1, empty label) and seals a text with AES-256-GCM into the envelope form.
// stdin: {"publicKeyPem", "sessionId", "kid", "plaintext", "aad"?}  stdout: {"wrappedKey", "envelope"}
'use strict';
const crypto = require('crypto');

const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const key = crypto.randomBytes(32);
const wrappedKey = crypto.publicEncrypt(
  { key: input.publicKeyPem, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' },
  key);

const nonce = crypto.randomBytes(12);
const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce, { authTagLength: 16 });
const aad = input.aad ? Buffer.from(input.aad, 'utf8') : null;
if (aad) cipher.setAAD(aad);
const ciphertext = Buffer.concat([cipher.update(Buffer.from(input.plaintext, 'utf8')), cipher.final()]);
const envelope = {
  sessionId: input.sessionId,
  kid: input.kid,
  ver: '1',
  nonce: nonce.toString('base64'),
  ciphertext: ciphertext.toString('base64'),
  tag: cipher.getAuthTag().toString('base64'),
};
if (aad) envelope.aad = aad.toString('base64');
process.stdout.write(JSON.stringify({ wrappedKey: wrappedKey.toString('base64'), envelope }));

"""The password arithmetic of the MySQL authentication plugins, seen from the server."""

import hashlib
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

NONCE_LENGTH = 20


def make_nonce():
    """20 random bytes in 1..127 without '$', as a MySQL server makes its scramble."""
    nonce = bytearray()
    while len(nonce) < NONCE_LENGTH:
        byte = os.urandom(1)[0] & 0x7F
        if byte not in (0, ord("$")):
            nonce.append(byte)
    return bytes(nonce)


def _sha1(data):
    return hashlib.sha1(data).digest()


def _sha256(data):
    return hashlib.sha256(data).digest()


def _xor(left, right):
    return bytes(a ^ b for a, b in zip(left, right))


def native_scramble(password, nonce):
    """mysql_native_password: SHA1(pw) XOR SHA1(nonce + SHA1(SHA1(pw)))."""
    if not password:
        return b""
    stage1 = _sha1(password)
    return _xor(stage1, _sha1(nonce + _sha1(stage1)))


def caching_sha2_scramble(password, nonce):
    """caching_sha2_password fast path: SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) + nonce)."""
    if not password:
        return b""
    stage1 = _sha256(password)
    return _xor(stage1, _sha256(_sha256(stage1) + nonce))


def xor_with_nonce(data, nonce):
    """What the sha2 plugins encrypt: the password and its NUL, XORed with the nonce."""
    return bytes(byte ^ nonce[i % len(nonce)] for i, byte in enumerate(data))


def old_password_hash(password):
    """The pre-4.1 password hash: two 31-bit numbers."""
    nr, add, nr2 = 1345345333, 7, 0x12345671
    for char in password:
        if char in (ord(" "), ord("\t")):
            continue
        nr ^= ((((nr & 63) + add) * char) + (nr << 8)) & 0xFFFFFFFF
        nr2 = (nr2 + ((nr2 << 8) ^ nr)) & 0xFFFFFFFF
        add = (add + char) & 0xFFFFFFFF
    return nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF


def old_scramble(password, nonce):
    """mysql_old_password: eight characters derived from the hash and the first 8 nonce bytes."""
    message = nonce[:8]
    hash_password = old_password_hash(password)
    hash_message = old_password_hash(message)
    maximum = 0x3FFFFFFF
    seed1 = (hash_password[0] ^ hash_message[0]) % maximum
    seed2 = (hash_password[1] ^ hash_message[1]) % maximum

    def random_fraction():
        nonlocal seed1, seed2
        seed1 = (seed1 * 3 + seed2) % maximum
        seed2 = (seed1 + seed2 + 33) % maximum
        return seed1 / maximum

    chars = [int(random_fraction() * 31) + 64 for _ in message]
    extra = int(random_fraction() * 31)
    return bytes(char ^ extra for char in chars)


def password_forms(password, nonce):
    """Every form in which a client could give the password away, by name."""
    if not password:
        return {}
    old_hash = old_password_hash(password)
    return {
        "clear text password": password,
        "password XORed with the nonce": xor_with_nonce(password, nonce),
        "SHA1 of the password": _sha1(password),
        "double SHA1 of the password": _sha1(_sha1(password)),
        "SHA256 of the password": _sha256(password),
        "mysql_native_password scramble": native_scramble(password, nonce),
        "caching_sha2_password scramble": caching_sha2_scramble(password, nonce),
        "pre-4.1 scramble": old_scramble(password, nonce),
        "pre-4.1 password hash": old_hash[0].to_bytes(4, "big") + old_hash[1].to_bytes(4, "big"),
    }


def forms_in(data, forms):
    return sorted(name for name, form in forms.items() if form and form in data)


class RsaKey:
    """The server's RSA key pair, as the sha2 plugins use it for full authentication."""

    def __init__(self):
        self._private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.public_pem = self._private.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
        self.size = self._private.key_size // 8

    def decrypt(self, ciphertext):
        """OAEP with SHA1, as OpenSSL's RSA_PKCS1_OAEP_PADDING; None when it does not decrypt."""
        try:
            return self._private.decrypt(ciphertext, padding.OAEP(
                mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
        except ValueError:
            return None

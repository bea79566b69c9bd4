#!/usr/bin/env python3
"""Second, separate computation of the password-to-key derivation, used to make
the expected keys in CodecsTest.cpp. Run: python3 key_vectors.py"""

M = 0xFFFFFFFF


def pi_bytes(count):
    # Fractional part of pi by Machin's formula in fixed point.
    def arctan_inv(x, one):
        total = term = one // x
        n, sign = 1, -1
        while term:
            term //= x * x
            n += 2
            total += sign * (term // n)
            sign = -sign
        return total
    bits = count * 8 + 64
    one = 1 << bits
    pi = 16 * arctan_inv(5, one) - 4 * arctan_inv(239, one)
    return bytearray(((pi - 3 * one) >> 64).to_bytes(count, 'big'))


def mix(w):
    a, b, c, d = w
    a = (a + d) & M; d = (d + a) & M; a ^= a >> 7
    b = (b + a) & M; a = (a + b) & M; b ^= (b << 13) & M
    c = (c + b) & M; b = (b + c) & M; c ^= c >> 17
    d = (d + c) & M; c = (c + d) & M; d ^= (d << 9) & M
    a = (a + d) & M; d = (d + a) & M; a ^= a >> 3
    b = (b + a) & M; a = (a + b) & M; b ^= (b << 7) & M
    c = (c + b) & M; b = (b + c) & M; c ^= d >> 15
    d = (d + c) & M; c = (c + d) & M; d ^= (d << 11) & M
    return [a, b, c, d]


def words(bs):
    return [int.from_bytes(bs[i:i + 4], 'little') for i in range(0, len(bs), 4)]


def unwords(ws):
    return b''.join(w.to_bytes(4, 'little') for w in ws)


def schedule(key16):
    k = words(key16)
    out = []
    for t in (0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC):
        a, b, c, d, e, f, g, h = k[0], t, k[1], t, k[2], t, k[3], t
        for _ in range(8):
            a ^= (b << 11) & M; d = (d + a) & M; b = (b + c) & M
            b ^= c >> 2; e = (e + b) & M; c = (c + d) & M
            c ^= (d << 8) & M; f = (f + c) & M; d = (d + e) & M
            d ^= e >> 16; g = (g + d) & M; e = (e + f) & M
            e ^= (f << 10) & M; h = (h + e) & M; f = (f + g) & M
            f ^= g >> 4; a = (a + f) & M; g = (g + h) & M
            g ^= (h << 8) & M; b = (b + g) & M; h = (h + a) & M
            h ^= a >> 9; c = (c + h) & M; a = (a + b) & M
        out += [(a, b), (c, d), (e, f), (g, h)]
    return out


def encrypt_block(rk, block):
    l0, l1, r0, r1 = words(block)
    for r in range(8):
        s0, s1 = rk[r]
        x = mix([l0, s0, l1, s1])
        y = mix([x[2], x[3], x[0], x[1]])
        y[0] ^= r0; y[1] ^= y[0]; y[2] ^= r1; y[3] ^= y[2]
        r0, r1, l0, l1 = l0, l1, y[1], y[3]
    return unwords([r0, r1, l0, l1])


def key_from_password(password):
    data = password.encode('utf-16-le')
    digest = pi_bytes(256)
    mkey = bytearray([0x55] * 16)
    state = {'d': 0, 'k': 0}

    def absorb(byte):
        digest[state['d']] ^= byte
        state['d'] = (state['d'] + 1) % 256
        mkey[state['k']] ^= byte
        state['k'] += 1
        if state['k'] == 8:
            k0, k1, k2, k3 = words(mkey)
            w = [k3, k2, k1, k0]
            for _ in range(4):
                w = mix(w)
            mkey[:] = unwords(w)
            state['k'] = 0

    for byte in data:
        absorb(byte)
    for byte in bytes([1, 0, 0, 0, 0, 0, 0, 0])[:8 - state['k']]:
        absorb(byte)
    rk = schedule(bytes(mkey))
    out = b''.join(encrypt_block(rk, bytes(digest[i:i + 16])) for i in range(0, 256, 16))
    return out[:32]


if __name__ == '__main__':
    for pw in ['', 'abcd', 'Passw0rd!' * 15, 'Grüße, Ørsted € 日本 \U0001F600']:
        print(repr(pw), len(pw), key_from_password(pw).hex())

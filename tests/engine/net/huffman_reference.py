#!/usr/bin/env python3
"""Independent model of the static message code: builds the adaptive tree from the
frequency table and prints each byte's code, one line per byte: "<byte> <bits>", the
bits in the order they go on the wire (root first).

Usage: huffman_reference.py [codes-from-engine.txt]
With a file argument, compares it with the model and exits 1 on any difference."""

import sys

FREQUENCIES = [
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
]

NYT, INTERNAL = 256, 257


class Tree:
    """Nodes are indices into parallel lists; a block is a shared mutable cell [leader]."""

    def __init__(self):
        self.left, self.right, self.parent = [None], [None], [None]
        self.next, self.prev, self.block = [None], [None], [None]
        self.weight, self.symbol = [0], [NYT]
        self.root = 0
        self.leaf = {NYT: 0}

    def new_node(self, symbol):
        for field in (self.left, self.right, self.parent, self.next, self.prev, self.block):
            field.append(None)
        self.weight.append(1)
        self.symbol.append(symbol)
        return len(self.symbol) - 1

    def replace_child(self, parent, old, new):
        if parent is None:
            self.root = new
        elif self.left[parent] == old:
            self.left[parent] = new
        else:
            self.right[parent] = new

    def swap_in_tree(self, a, b):
        pa, pb = self.parent[a], self.parent[b]
        self.replace_child(pa, a, b)
        self.replace_child(pb, b, a)
        self.parent[a], self.parent[b] = pb, pa

    def swap_in_list(self, a, b):
        nxt, prv = self.next, self.prev
        nxt[a], nxt[b] = nxt[b], nxt[a]
        prv[a], prv[b] = prv[b], prv[a]
        if nxt[a] == a:
            nxt[a] = b
        if nxt[b] == b:
            nxt[b] = a
        for node in (a, b):
            if nxt[node] is not None:
                prv[nxt[node]] = node
        for node in (a, b):
            if prv[node] is not None:
                nxt[prv[node]] = node

    def same_weight(self, other, node):
        return other is not None and self.weight[other] == self.weight[node]

    def increment(self, node):
        if node is not None:
            nxt = self.next[node]
            if self.same_weight(nxt, node):
                leader = self.block[node][0]
                if leader != self.parent[node]:
                    self.swap_in_tree(leader, node)
                self.swap_in_list(leader, node)
            prv = self.prev[node]
            if self.same_weight(prv, node):
                self.block[node][0] = prv
            else:
                self.block[node][0] = None
            self.weight[node] += 1
            nxt = self.next[node]
            if self.same_weight(nxt, node):
                self.block[node] = self.block[nxt]
            else:
                self.block[node] = [node]
            parent = self.parent[node]
            if parent is not None:
                self.increment(parent)
                if self.prev[node] == parent:
                    self.swap_in_list(node, parent)
                    if self.block[node][0] == node:
                        self.block[node][0] = parent

    def add(self, byte):
        if byte in self.leaf:
            self.increment(self.leaf[byte])
            return
        head = 0  # the list always starts at the NYT node
        leaf = self.new_node(byte)
        inner = self.new_node(INTERNAL)
        first = self.next[head]
        self.next[inner] = first
        if first is not None:
            self.prev[first] = inner
            self.block[inner] = self.block[first] if self.weight[first] == 1 else [inner]
        else:
            self.block[inner] = [inner]
        self.next[head], self.prev[inner] = inner, head
        self.next[leaf], self.prev[inner] = inner, leaf
        self.block[leaf] = self.block[inner]
        self.next[head], self.prev[leaf] = leaf, head
        old_parent = self.parent[head]
        self.replace_child(old_parent, head, inner)
        self.right[inner], self.left[inner] = leaf, head
        self.parent[inner] = old_parent
        self.parent[head] = self.parent[leaf] = inner
        self.leaf[byte] = leaf
        self.increment(old_parent)

    def code(self, symbol):
        bits = []
        node = self.leaf[symbol]
        while self.parent[node] is not None:
            parent = self.parent[node]
            bits.append("1" if self.right[parent] == node else "0")
            node = parent
        return "".join(reversed(bits))


def build():
    sys.setrecursionlimit(10000)
    tree = Tree()
    for byte, count in enumerate(FREQUENCIES):
        for _ in range(count):
            tree.add(byte)
    return tree


def main():
    assert len(FREQUENCIES) == 256 and sum(FREQUENCIES) == 1053340
    tree = build()
    model = ["%d %s" % (byte, tree.code(byte)) for byte in range(256)]
    if len(sys.argv) < 2:
        print("\n".join(model))
        return 0
    with open(sys.argv[1]) as f:
        engine = [line.rstrip("\n") for line in f if line.strip()]
    if engine == model:
        print("all 256 codes agree")
        return 0
    for expected, got in zip(model, engine):
        if expected != got:
            print("first difference: model %r, engine %r" % (expected, got))
            break
    else:
        print("model has %d lines, engine %d" % (len(model), len(engine)))
    return 1


if __name__ == "__main__":
    sys.exit(main())

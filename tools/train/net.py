"""The recogniser: a convolutional CRNN on the engine's grey 32-pixel-high line.

Only layers that tools/models converts and our runtime runs: convolutions with batch norm and
ReLU (strided instead of pooled), residual adds, a 1-D convolution stage along the line for
context, the line's mean feature added to every step (global average pooling, a 1x1
convolution pair, a broadcast add), a dense layer on [N, T, C] (a MatMul, not a Gemm) and the
final softmax that the converter drops. Output steps are W/4: Thai needs more than one step per
three pixels.
"""
import torch
from torch import nn


def cbr(cin, cout, k=3, s=1, p=1):
    return nn.Sequential(nn.Conv2d(cin, cout, k, s, p, bias=False), nn.BatchNorm2d(cout), nn.ReLU())


class Context(nn.Module):
    """Residual 1x3 convolutions along the (height-1) line."""

    def __init__(self, c):
        super().__init__()
        self.a = cbr(c, c, (1, 3), 1, (0, 1))
        self.b = nn.Sequential(nn.Conv2d(c, c, (1, 3), 1, (0, 1), bias=False), nn.BatchNorm2d(c))
        self.relu = nn.ReLU()

    def forward(self, x):
        return self.relu(x + self.b(self.a(x)))


class GlobalContext(nn.Module):
    """The whole line's mean feature, added to every step. Whether the letters reach the top of
    the crop because they are capitals or because the line has no tall letter is a property of
    the line: the convolutions alone see only a few letters either side. The last convolution
    starts at zero, so the block adds nothing until trained."""

    def __init__(self, c):
        super().__init__()
        self.a = nn.Conv2d(c, c, 1)
        self.relu = nn.ReLU()
        self.b = nn.Conv2d(c, c, 1)
        nn.init.zeros_(self.b.weight)
        nn.init.zeros_(self.b.bias)

    def forward(self, x):
        g = nn.functional.adaptive_avg_pool2d(x, 1)   # [N, C, 1, 1]
        return x + self.b(self.relu(self.a(g)))


class Recogniser(nn.Module):
    def __init__(self, classes, global_context=True):
        super().__init__()
        self.global_context = global_context
        self.features = nn.Sequential(
            cbr(1, 32, s=2),                 # 16 x W/2
            cbr(32, 48),
            cbr(48, 96, s=2),                # 8 x W/4
            cbr(96, 96),
            cbr(96, 160, s=(2, 1)),          # 4 x W/4
            cbr(160, 160),
            cbr(160, 256, k=(4, 1), p=0),    # 1 x W/4
            Context(256),
            Context(256),
        )
        self.glob = GlobalContext(256) if global_context else None
        self.dropout = nn.Dropout(0.1)
        self.fc = nn.Linear(256, classes)

    def forward(self, x):
        """x [N, 1, 32, W] in 0..1 -> logits [N, T, classes]."""
        f = self.features(x)                         # [N, 256, 1, T]
        if self.glob is not None:
            f = self.glob(f)
        f = f.reshape(f.shape[0], f.shape[1], -1)    # [N, 256, T]
        f = f.permute(0, 2, 1)                       # [N, T, 256]
        return self.fc(self.dropout(f))


class Exported(nn.Module):
    """What is exported: the logits' softmax, which the converter removes again."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, x):
        return torch.softmax(self.net(x), dim=2)


def steps(width):
    """Output steps for an input width (two stride-2 convolutions with padding 1)."""
    w = (width + 1) // 2
    return (w + 1) // 2

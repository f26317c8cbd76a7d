"""The training tools' label rules and the engine's input path they imitate."""
import os
import sys
import unittest

import importlib.util

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

import langs  # noqa: E402


class ThaiOrder(unittest.TestCase):
    def test_one_order_for_what_renders_the_same(self):
        cases = [
            ("\u0e19\u0e49\u0e33", "\u0e19\u0e49\u0e33"),          # น้ำ stays
            ("\u0e19\u0e33\u0e49", "\u0e19\u0e49\u0e33"),          # tone typed after SARA AM
            ("\u0e19\u0e49\u0e4d\u0e32", "\u0e19\u0e49\u0e33"),    # NIKHAHIT + SARA AA
            ("\u0e01\u0e48\u0e34", "\u0e01\u0e34\u0e48"),          # tone before upper vowel
            ("\u0e01\u0e34\u0e48", "\u0e01\u0e34\u0e48"),          # already in order
            ("\u0e01\u0e48\u0e48", "\u0e01\u0e48"),                # a doubled mark once
            ("abc \u0e01", "abc \u0e01"),
        ]
        for text, want in cases:
            self.assertEqual(langs.normalise("tha", text), want, repr(text))


class RussianLookalikes(unittest.TestCase):
    def test_each_word_in_its_own_script(self):
        cases = [
            ("\u041f" "p" "\u0438\u0432\u0435\u0442", "\u041f\u0440\u0438\u0432\u0435\u0442"),  # Latin p
            ("H\u0435llo", "Hello"),                  # Cyrillic е in a Latin word
            ("\u0421\u0410\u0420 CAT", "\u0421\u0410\u0420 CAT"),  # all look-alikes: kept
            ("Tom \u0438 \u0422\u043e\u043c", "Tom \u0438 \u0422\u043e\u043c"),
        ]
        for text, want in cases:
            self.assertEqual(langs.normalise("rus", text), want, repr(text))

    def test_labels_stay_in_the_key_list(self):
        self.assertTrue(langs.in_keys("rus", langs.normalise("rus", "Ёлка, «ёж» — №5…")))
        self.assertFalse(langs.in_keys("rus", "\u0e01"))


class FrenchKeys(unittest.TestCase):
    def test_every_french_letter_and_sign(self):
        text = "Français, être, cœur, Œuvre, ÆGIS, « Noël » coûte 5 € à l'hôtel — déjà vu…"
        self.assertTrue(langs.in_keys("fre", langs.normalise("fre", text)))

    def test_typographic_apostrophe_kept_quotes_fold(self):
        # French text has both apostrophes and the reader tells them apart; a key list without
        # the typographic one reads it as the plain one.
        cases = [
            ("fre", "l\u2019h\u00f4tel \u201cici\u201d", "l\u2019hôtel \"ici\""),
            ("fre", "d'aide, qu\u2019il", "d'aide, qu\u2019il"),
            ("fre", "l\u02bcaube \u2018x\u2019", "l'aube 'x\u2019"),
            ("rus", "\u0434\u2019\u0410\u0440\u0442\u0430\u043d\u044c\u044f\u043d",
             "\u0434'\u0410\u0440\u0442\u0430\u043d\u044c\u044f\u043d"),
        ]
        for lang, text, want in cases:
            self.assertEqual(langs.normalise(lang, text), want, repr(text))
        self.assertIn("\u2019", langs.KEYS["fre"])
        self.assertIn("'", langs.KEYS["fre"])


def base_family(path):
    """A font's family without its width and caption variants: "PT Sans Narrow" -> "PT Sans"."""
    from fontTools.ttLib import TTFont
    names = TTFont(path, lazy=True, fontNumber=0)["name"]
    name = str(names.getDebugName(16) or names.getDebugName(1))
    words = [w for w in name.split() if w not in ("Narrow", "Caption", "Condensed", "Display")]
    return " ".join(words)


class ThreeParts(unittest.TestCase):
    def test_every_part_has_fonts_and_no_family_is_in_two(self):
        for lang in sorted(langs.KEYS):
            seen = {}
            for part in langs.PARTS:
                fams = langs.font_families(lang, part)
                self.assertTrue(fams, f"{lang}: no {part} fonts installed")
                for fam in fams:
                    for path in fam:
                        seen.setdefault(base_family(path), set()).add(part)
            crossing = {f: p for f, p in seen.items() if len(p) > 1}
            self.assertEqual(crossing, {}, lang)

    def test_serif_families_are_serif(self):
        serif = [os.path.basename(f) for fam in langs.font_families("fre", "train", serif=True)
                 for f in fam]
        self.assertTrue(serif)
        self.assertFalse([f for f in serif if "Sans" in f or "Mono" in f], serif)

    def test_validation_and_test_sentences_are_disjoint(self):
        for lang in sorted(langs.KEYS):
            val = set(langs.natural_lines(lang, "validation", limit=48))
            test = set(langs.natural_lines(lang, "test", limit=40))
            if not val and not test:
                self.skipTest(f"{lang}: no message catalogues or manual pages installed")
            self.assertTrue(val and test, lang)
            self.assertEqual(val & test, set(), lang)
            self.assertEqual(val & set(langs.natural_lines(lang, "test", limit=48)), set(), lang)

    def test_a_sentence_keeps_its_part(self):
        parts = {langs.sentence_part(f"phrase numéro {i}") for i in range(40)}
        self.assertEqual(parts, {"validation", "test"})
        self.assertEqual(langs.sentence_part("l'écran"), langs.sentence_part("l'écran"))


@unittest.skipUnless(os.path.exists(os.path.join(langs.HUNSPELL, "fr_FR.dic")),
                     "hunspell-fr-classical (training words) is not installed")
class FrenchText(unittest.TestCase):
    def test_training_lines_carry_elisions_both_apostrophes_and_capital_i(self):
        import random
        import re
        import render
        src = render.TextSource("fre")
        rng = random.Random(4)
        lines = [src.line(rng) for _ in range(3000)]
        words = " ".join(lines).split()
        elided = [w for w in words if re.match(r"(l|d|qu|n|s|c|j)['\u2019]\w", w, re.I)]
        # Natural French has an elision in about one word of twenty.
        self.assertGreater(len(elided) / len(words), 0.03)
        self.assertLess(len(elided) / len(words), 0.12)
        self.assertTrue(any("\u2019" in w for w in elided) and any("'" in w for w in elided))
        self.assertGreater(sum(ln.startswith("I") for ln in lines), 0.04 * len(lines))
        self.assertTrue(all(langs.in_keys("fre", ln) for ln in lines))


class EngineInput(unittest.TestCase):
    def setUp(self):
        import render
        self.render = render

    def test_grey_reads_the_stored_bytes_as_rgb(self):
        px = np.array([[[0, 0, 255], [255, 0, 0], [255, 255, 0]]], np.uint8)  # blue, red, yellow
        grey = self.render.engine_grey(px)[0]
        self.assertEqual(grey.tolist(), [76.0, 28.0, 178.0])

    def test_resize_samples_like_opencv(self):
        a = np.arange(16, dtype=np.float32).reshape(1, 16).repeat(2, 0)
        half = self.render.cv_resize(a, 8, 1)
        # Shrinking by two averages each pair (centres at 2x + 0.5), nothing wider.
        self.assertEqual(half[0].tolist(), [0.5 + 2 * i for i in range(8)])
        self.assertEqual(self.render.cv_resize(a, 16, 2).tolist(), a.tolist())

    def test_input_is_32_high_in_unit_range(self):
        crop = np.full((64, 200, 3), 255, np.uint8)
        x = self.render.to_input(crop)
        self.assertEqual(x.shape, (32, 100))
        self.assertAlmostEqual(float(x.max()), 1.0, places=5)


if __name__ == "__main__":
    unittest.main()


# Training needs Debian's python3-torch, which the test setup does not install.
@unittest.skipUnless(importlib.util.find_spec("torch"), "python3-torch is not installed")
class GoingOnFromAnEarlierNetwork(unittest.TestCase):
    def test_new_global_context_starts_as_the_earlier_network(self):
        # --init puts an earlier network (without the global context) into the new layout: the
        # new block must add nothing until trained, or the run starts from a different network.
        import torch
        import net
        torch.manual_seed(3)
        old = net.Recogniser(20, global_context=False).eval()
        with torch.no_grad():
            for p in old.parameters():
                p.add_(torch.randn_like(p) * 0.1)
        new = net.Recogniser(20).eval()
        missing, unexpected = new.load_state_dict(old.state_dict(), strict=False)
        self.assertEqual(unexpected, [])
        self.assertTrue(missing and all(k.startswith("glob.") for k in missing), missing)
        x = torch.rand(2, 1, 32, 96)
        with torch.no_grad():
            self.assertTrue(torch.allclose(old(x), new(x), atol=1e-6))
            # ...and once trained it sees the whole line: a change far away reaches every step.
            torch.nn.init.normal_(new.glob.b.weight, std=0.1)
            far = x.clone()
            far[:, :, :, 80:] = 1 - far[:, :, :, 80:]
            self.assertFalse(torch.allclose(new(x)[:, :2], new(far)[:, :2], atol=1e-4))
            self.assertTrue(torch.allclose(old(x)[:, :2], old(far)[:, :2], atol=1e-6))


@unittest.skipUnless(importlib.util.find_spec("torch"), "python3-torch is not installed")
class GoingOnFromAnExportedNetwork(unittest.TestCase):
    def test_exported_network_comes_back_as_it_was_in_both_modes(self):
        # The exporter folds each batch norm into its convolution; going on from the ONNX file
        # must start from the same network, and training mode (batch statistics) must not
        # change it either, or the first steps throw the network away.
        import tempfile
        import torch
        import net
        import train
        torch.manual_seed(5)
        labels = train.Labels("fre")
        old = net.Recogniser(labels.classes, global_context=False)
        with torch.no_grad():
            for m in old.modules():
                if isinstance(m, torch.nn.BatchNorm2d):
                    m.running_mean.uniform_(-0.5, 0.5)
                    m.running_var.uniform_(0.5, 2.0)
                    m.weight.uniform_(0.5, 1.5)
                    m.bias.uniform_(-0.3, 0.3)
        old.eval()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fre.onnx")
            train.export(old, path)
            old.eval()      # the exporter leaves its wrapper, and so old, in training mode
            new = net.Recogniser(labels.classes)
            weights, folded = train.onnx_weights(path, new)
        new.load_state_dict(weights)
        x = torch.rand(8, 1, 32, 64)
        samples = [(x[i, 0].numpy(), "a") for i in range(8)]
        train.calibrate_folded(new, folded, samples)
        new.eval()
        with torch.no_grad():
            want = old(x)
            self.assertTrue(torch.allclose(new(x), want, atol=1e-3))
            new.train()
            new.dropout.eval()
            self.assertTrue(torch.allclose(new(x), want, atol=1e-3))

    def test_a_new_key_starts_as_the_one_it_was_read_as(self):
        import torch
        import train
        labels = train.Labels("fre")
        old_keys = [k for k in labels.keys if k != "\u2019"]
        w = torch.randn(len(old_keys) + 2, 16)
        b = torch.randn(len(old_keys) + 2)
        out = train.remap_classes({"fc.weight": w, "fc.bias": b}, old_keys, labels)
        old_index = {k: i + 1 for i, k in enumerate(old_keys)}
        for k in ["a", "'", "\u00e9", "\u00b0"]:
            self.assertTrue(torch.equal(out["fc.weight"][labels.index[k]], w[old_index[k]]), k)
        self.assertTrue(torch.equal(out["fc.weight"][labels.index[" "]], w[-1]))
        new = labels.index["\u2019"]
        self.assertTrue(torch.equal(out["fc.weight"][new], w[old_index["'"]]))
        self.assertLess(float(out["fc.bias"][new]), float(b[old_index["'"]]))
        self.assertEqual(out["fc.weight"].shape[0], labels.classes)

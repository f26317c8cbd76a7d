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

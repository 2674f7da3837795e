#!/usr/bin/python3
"""Times lrn's models against scikit-learn's on the digits table (1797 x 64), stratified
5-fold, single-threaded on both sides, in one run: processor seconds per fold of training (or
of prediction, for the rows marked so), ours / peer, and each side's score.

usage: OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 bench/lrn/digits_vs_peer.py \
           build/bin/lrn_digits_bench [repeats] [row ...]
Needs Debian's python3-sklearn; the table is written to a temporary file, never kept.
"""
import os
import subprocess
import sys
import tempfile
import time
import warnings

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

try:
    import numpy as np
    from sklearn.datasets import load_digits
    from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
    from sklearn.ensemble import ExtraTreesClassifier, RandomForestClassifier
    from sklearn.mixture import GaussianMixture
    from sklearn.model_selection import StratifiedKFold
    from sklearn.neighbors import KNeighborsClassifier
    from sklearn.neural_network import MLPClassifier
    from sklearn.svm import SVC, OneClassSVM
except ImportError as e:
    print(f"skipped: the peer is missing ({e}); install python3-sklearn")
    sys.exit(0)

warnings.filterwarnings("ignore")
D = 64
# row: (what the figure times, standardised input, the peer's model)
ROWS = {
    "svc_rbf": ("train", True, lambda: SVC(C=1, kernel="rbf", gamma=1.0 / D)),
    "svc_linear": ("train", False, lambda: SVC(kernel="linear")),
    "svc_poly": ("train", False, lambda: SVC(kernel="poly", degree=3, coef0=1)),
    "one_class": ("train", False, lambda: OneClassSVM(nu=0.1)),
    "rtrees": ("train", False, lambda: RandomForestClassifier(
        100, max_depth=25, max_features="sqrt", n_jobs=1)),
    "ertrees": ("train", False, lambda: ExtraTreesClassifier(
        100, max_depth=25, max_features="sqrt", n_jobs=1)),
    "mlp": ("train", False, lambda: MLPClassifier((32,), activation="tanh", max_iter=300)),
    "em": ("train", True, lambda: GaussianMixture(
        10, covariance_type="full", max_iter=100, tol=0, random_state=0)),
    "nbayes": ("predict", False, lambda: QuadraticDiscriminantAnalysis()),
    "knearest": ("predict", False, lambda: KNeighborsClassifier(5, algorithm="brute", n_jobs=1)),
}


def figure_of(model):
    for attr in ("support_", "n_iter_"):
        if hasattr(model, attr):
            v = getattr(model, attr)
            return len(v) if attr == "support_" else v
    if hasattr(model, "estimators_"):
        return len(model.estimators_)
    return 0


def peer(row, x, y, folds, repeats):
    _, _, make = ROWS[row]
    train = predict = score = figure = 0.0
    for fit, test in folds:
        best_train = best_predict = float("inf")
        for r in range(repeats):
            model = make()
            t = time.process_time()
            if row == "one_class":
                model.fit(x[fit])
            else:
                model.fit(x[fit], y[fit])
            best_train = min(best_train, time.process_time() - t)
            t = time.process_time()
            out = model.predict(x[test])
            best_predict = min(best_predict, time.process_time() - t)
            if r == 0:
                figure += (model.score(x[fit]) if row == "em" else figure_of(model)) / len(folds)
        if row == "one_class":
            score += np.mean(out == 1) / len(folds)
        elif row == "em":
            pass
        else:
            score += np.mean(out == y[test]) / len(folds)
        train += best_train / len(folds)
        predict += best_predict / len(folds)
    return train, predict, score, figure


def ours(bench, row, table, repeats):
    out = subprocess.run([bench, table, row, str(repeats)], check=True, capture_output=True,
                         text=True).stdout.split()
    v = dict(zip(out[0::2], map(float, out[1::2])))
    return v["train"], v["predict"], v["score"], v["figure"]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    bench = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = sys.argv[3:] or list(ROWS)
    x, y = load_digits(return_X_y=True)
    folds = list(StratifiedKFold(5, shuffle=True, random_state=0).split(x, y))
    fold_of = np.empty(len(y), int)
    for f, (_, test) in enumerate(folds):
        fold_of[test] = f
    # standardised with the statistics of the whole table (constant columns stay zero)
    spread = x.std(0)
    xs = (x - x.mean(0)) / np.where(spread > 0, spread, 1)
    tables = {}
    with tempfile.TemporaryDirectory() as tmp:
        for standard, data in ((False, x), (True, xs)):
            path = os.path.join(tmp, f"digits{int(standard)}.txt")
            with open(path, "w") as f:
                f.write(f"{len(y)} {x.shape[1]} 5\n")
                for i in range(len(y)):
                    f.write(f"{fold_of[i]} {y[i]} " + " ".join(f"{v:.9g}" for v in data[i]) + "\n")
            tables[standard] = path
        print(f"{'row':<11} {'timed':<8} {'ours s':>9} {'peer s':>9} {'ratio':>6}   "
              f"{'score ours / peer':<18} figure ours / peer")
        for row in rows:
            timed, standard, _ = ROWS[row]
            data = xs if standard else x
            o = ours(bench, row, tables[standard], repeats)
            p = peer(row, data, y, folds, repeats)
            k = 0 if timed == "train" else 1
            print(f"{row:<11} {timed:<8} {o[k]:9.4f} {p[k]:9.4f} {o[k] / p[k]:6.2f}   "
                  f"{o[2]:.4f} / {p[2]:.4f}    {o[3]:.1f} / {p[3]:.1f}", flush=True)


if __name__ == "__main__":
    main()
